#include "app/error_dialog.h"

#include "app/widget_ptr.h"
#include "base/text.h"

namespace vkf {

std::string exception_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred";
    }
}

std::string error_dialog_text(const std::string& message) {
    return with_full_stop(message) +
           "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
}

ErrorChoice run_error_dialog(const std::string& text, const std::string& title, GtkWindow* parent) {
    const WidgetPtr<> dialog(gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                    GTK_BUTTONS_NONE, "%s", text.c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog.get()), GTK_WIN_POS_CENTER);
    // Buttons appear left to right in the order they are added.
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "OK", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Abort", abort_response);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK);
    // Enter goes to the focused button: give OK the focus so that Enter means OK.
    gtk_widget_grab_focus(ok);

    // OK, Escape and closing the window all mean "go on".
    return gtk_dialog_run(GTK_DIALOG(dialog.get())) == abort_response ? ErrorChoice::abort
                                                                      : ErrorChoice::ignore;
}

}  // namespace vkf
