#include "app/application.h"

#include "app/dpi_scaling.h"
#include "app/error_dialog.h"
#include "app/exception_handler.h"
#include "app/form.h"
#include "app/form_registry.h"
#include "app/resources.h"
#include "base/owner.h"

#include <glib.h>

#include <stdexcept>
#include <utility>

namespace vkf {

namespace {

Application* running = nullptr;

// The build lists the sizes once (VKF_ICON_SIZES in the top CMakeLists.txt) and compiles each in.
constexpr int icon_sizes[] = {VKF_ICON_SIZES};

// Closing the main window ends the loop; the window itself is destroyed by its owner afterwards.
gboolean on_main_window_delete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer /*unused*/) {
    gtk_main_quit();
    return TRUE;
}

// GTK's own word for this is a bare "cannot open display:" warning; say what the program needs
// and what works without a display.
std::string no_display_message() {
    const char* name = gdk_get_display_arg_name();  // --display, when given
    if (name == nullptr) {
        name = g_getenv("DISPLAY");
    }
    const std::string problem = name == nullptr || *name == '\0'
                                    ? std::string("DISPLAY is not set")
                                    : "cannot open the X display \"" + std::string(name) + "\"";
    return "vkfriends: " + problem +
           "; vkfriends opens a window and needs an X display. Without one, use vkfriends-export for "
           "scripts.";
}

}  // namespace

std::string application_title(const char* argv0) {
    const GCharPtr base(g_path_get_basename(argv0 != nullptr ? argv0 : "vkfriends"));
    std::string title = base.get();
    const auto dot = title.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        title.erase(dot);
    }
    return title;
}

void load_application_icon() {
    register_resources();
    GList* icons = nullptr;
    for (const int size : icon_sizes) {
        GError* error = nullptr;
        GdkPixbuf* icon = gdk_pixbuf_new_from_resource(icon_resource_path(size).c_str(), &error);
        if (icon == nullptr) {
            const GErrorPtr owned(error);
            g_list_free_full(icons, g_object_unref);
            throw std::runtime_error(std::string("Could not load the application icon: ") + owned->message);
        }
        icons = g_list_append(icons, icon);
    }
    // Handing the icon to the window system costs the first window about a fifth of its start-up
    // (every size goes to the X server as one large property). The icons are loaded now, so a
    // missing one still stops the start; they are given to the windows once the main window is
    // on screen, when the event loop first has nothing more urgent to do.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer list) -> gboolean {
            auto* icons = static_cast<GList*>(list);
            gtk_window_set_default_icon_list(icons);
            // A window realised without a default icon does not pick up a later one by itself.
            const GListPtr windows(gtk_window_list_toplevels());
            for (GList* item = windows.get(); item != nullptr; item = item->next) {
                const GListPtr own_icons(gtk_window_get_icon_list(GTK_WINDOW(item->data)));
                if (!own_icons) {
                    gtk_window_set_icon_list(GTK_WINDOW(item->data), icons);
                }
            }
            return FALSE;
        },
        icons, [](gpointer list) { free_object_list(static_cast<GList*>(list)); });
}

Application::Application(int& argc, char**& argv) : Application(take_command_line(argc, argv), argc, argv) {}

Application::Application(CommandLine options, int& argc, char**& argv)
    : options_(std::move(options)), title_(application_title(argc > 0 ? argv[0] : nullptr)) {
    if (running != nullptr) {
        throw std::logic_error("Only one application may run at a time");
    }
    if (options_.debug_log) {
        debug_log_ = std::make_unique<DebugLog>(*options_.debug_log);
    }
    if (gtk_init_check(&argc, &argv) == FALSE) {
        throw std::runtime_error(no_display_message());
    }
    busy_input_ = std::make_unique<BusyInputFilter>();
    dpi_ = screen_dpi(gdk_screen_get_default());
    g_debug("screen resolution: %d dpi", dpi_);
    load_application_icon();
    running = this;
}

Application::~Application() {
    running = nullptr;
}

Application* Application::current() noexcept {
    return running;
}

GtkWindow* Application::dialog_parent() const {
    return options_.no_transient ? nullptr : main_window();
}

// Not const: it runs the whole program, whatever the compiler can see of it.
void Application::run(Form& main_form) {  // NOLINT(readability-make-member-function-const)
    GtkWindow* window = main_form.window();
    const gulong handler =
        g_signal_connect(window, "delete-event", G_CALLBACK(on_main_window_delete), nullptr);
    main_form.show();
    g_debug("main window shown");
    if (!terminated_) {
        gtk_main();
    }
    g_signal_handler_disconnect(window, handler);
    g_debug("event loop ended");
}

void Application::handle_exception(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const SilentAbort&) {
        return;
    } catch (...) {
    }
    const std::string message = exception_message(error);
    g_debug("error dialog: %s", message.c_str());
    GtkWindow* parent = dialog_parent();
    if (run_error_dialog(error_dialog_text(message), title_, parent) == ErrorChoice::abort) {
        terminate();
    }
}

void Application::terminate() {
    g_debug("aborted by the user");
    terminated_ = true;
    // Leave the loop after the current event; main destroys the window and returns.
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

}  // namespace vkf
