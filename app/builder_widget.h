#pragma once

#include <gtk/gtk.h>

namespace vkf {

// The object named `id` in the form description, checked to be of `type`. A renamed or retyped
// widget stops the window at creation with a message naming it, not with a null pointer later.
GObject* builder_object(GtkBuilder* builder, const char* id, GType type);

// The GType behind each widget struct the windows fetch.
template <typename T>
GType gtype_of() = delete;
template <>
inline GType gtype_of<GtkWindow>() {
    return GTK_TYPE_WINDOW;
}
template <>
inline GType gtype_of<GtkFixed>() {
    return GTK_TYPE_FIXED;
}
template <>
inline GType gtype_of<GtkLabel>() {
    return GTK_TYPE_LABEL;
}
template <>
inline GType gtype_of<GtkEntry>() {
    return GTK_TYPE_ENTRY;
}
template <>
inline GType gtype_of<GtkButton>() {
    return GTK_TYPE_BUTTON;
}
template <>
inline GType gtype_of<GtkWidget>() {
    return GTK_TYPE_WIDGET;
}

// The one typed getter: widget<GtkEntry>(builder, "Edit1").
template <typename T>
T* widget(GtkBuilder* builder, const char* id) {
    return reinterpret_cast<T*>(builder_object(builder, id, gtype_of<T>()));
}

}  // namespace vkf
