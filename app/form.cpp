/*
 * Builds a window from two resources of its class: the "ui" description creates the widgets, then
 * the "layout" key file supplies the design resolution, tab order and position. The constructor
 * does all of this and throws when a resource is missing or does not parse. The form registry is
 * told of the finished window and again of its end; showing it is a separate call.
 */
#include "app/form.h"

#include "app/builder_widget.h"
#include "app/dpi_scaling.h"
#include "app/form_registry.h"
#include "app/resources.h"

#include <glib.h>

#include <stdexcept>

namespace vkf {

namespace {

const char* const layout_group = "Form";

// The resource's bytes, or null when there is none of that name.
GBytesPtr resource_bytes(const std::string& path) {
    // Done before each lookup, so a form does not depend on the icon having been loaded first.
    register_resources();
    return GBytesPtr(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

GBytesPtr form_resource(const std::string& class_name, const char* kind) {
    GBytesPtr bytes = resource_bytes(form_resource_path(class_name, kind));
    if (!bytes) {
        throw std::runtime_error("The window class " + class_name + " has no form description (" + kind +
                                 ")");
    }
    return bytes;
}

GKeyFilePtr load_layout(const std::string& class_name) {
    const GBytesPtr bytes = form_resource(class_name, "layout");
    GKeyFilePtr layout(g_key_file_new());
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes.get(), &size));
    GError* error = nullptr;
    if (g_key_file_load_from_data(layout.get(), data, size, G_KEY_FILE_NONE, &error) == FALSE) {
        const GErrorPtr owned(error);
        throw std::runtime_error("The layout of " + class_name + " is broken: " + owned->message);
    }
    return layout;
}

int layout_int(GKeyFile* layout, const char* key) {
    GError* error = nullptr;
    const gint value = g_key_file_get_integer(layout, layout_group, key, &error);
    // A failed read returns 0, which is also a valid coordinate, so only the error tells them
    // apart.
    if (error != nullptr) {
        const GErrorPtr owned(error);
        throw std::runtime_error(std::string("The form layout lacks ") + key + ": " + owned->message);
    }
    return value;
}

void set_tab_order(GtkBuilder* builder, GKeyFile* layout, GtkFixed* fixed) {
    gsize count = 0;
    const GStrvPtr ids(g_key_file_get_string_list(layout, layout_group, "TabOrder", &count, nullptr));
    // Unlike the integers, TabOrder is optional; but an id in it that names no widget throws.
    if (!ids) {
        return;  // the toolkit's own order
    }
    GList* chain = nullptr;
    for (gsize i = 0; i < count; ++i) {
        chain = g_list_append(chain, builder_object(builder, ids.get()[i], GTK_TYPE_WIDGET));
    }
    // The container keeps its own copy of the list, so this one can go on return.
    const GListPtr owned(chain);
    gtk_container_set_focus_chain(GTK_CONTAINER(fixed), owned.get());
}

}  // namespace

Form::Form(const std::string& class_name) : builder_(gtk_builder_new()) {
    const GBytesPtr ui = form_resource(class_name, "ui");
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(ui.get(), &size));
    GError* error = nullptr;
    if (gtk_builder_add_from_string(builder_.get(), data, size, &error) == 0) {
        const GErrorPtr owned(error);
        throw std::runtime_error("The form description of " + class_name + " is broken: " + owned->message);
    }
    const std::string window_id = class_name.substr(1);
    window_.reset(widget<GtkWindow>(builder_.get(), window_id.c_str()));
    apply_layout(class_name);
    // Comes last: if an earlier step throws, the destructor does not run, so no unfinished form is
    // left noted.
    note_form_created(window());
}

Form::~Form() {
    // The members are destroyed after this body, so the window pointer is still valid here.
    note_form_destroyed(window());
}

void Form::apply_layout(const std::string& class_name) {
    const GKeyFilePtr layout = load_layout(class_name);
    auto* fixed = widget<GtkFixed>(builder_.get(), "ClientArea");
    // With a design of 96 and a screen of 144 dpi, a child at x = 10 moves to 15.
    scale_form(window(), fixed, layout_int(layout.get(), "DesignDpi"),
               screen_dpi(gtk_window_get_screen(window())));
    set_tab_order(builder_.get(), layout.get(), fixed);
    // The designed place is kept at every resolution; moving before the window is shown makes it
    // a placement the window manager honours.
    gtk_window_move(window(), layout_int(layout.get(), "Left"), layout_int(layout.get(), "Top"));
}

// Not const: showing the window changes what this form is.
void Form::show() {  // NOLINT(readability-make-member-function-const)
    gtk_widget_show(GTK_WIDGET(window()));
}

}  // namespace vkf
