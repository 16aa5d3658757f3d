#include "app/save_dialog.h"

#include "app/application.h"
#include "app/widget_ptr.h"

#include <gtk/gtk.h>

namespace vkf {

namespace {

GtkWindow* dialog_parent() {
    const Application* application = Application::current();
    return application != nullptr ? application->dialog_parent() : nullptr;
}

GtkWidget* new_save_dialog() {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Save file as", dialog_parent(), GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
        GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // The file is replaced without asking, as the user named it.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);

    GtkFileFilter* text = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(text, "Text");
    gtk_file_filter_add_pattern(text, "*.txt");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), text);
    return dialog;
}

}  // namespace

std::optional<std::string> SaveDialog::execute() {
    const WidgetPtr<> dialog(new_save_dialog());
    if (last_file_) {
        // Selects the file in its folder and puts its name in the name field.
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog.get()), last_file_->c_str());
    }
    if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
        return std::nullopt;
    }
    const GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.get())));
    if (!path) {
        return std::nullopt;
    }
    last_file_ = path.get();
    return last_file_;
}

}  // namespace vkf
