#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <string>

namespace vkf {

// The message an escaped exception carries; one that is not a std::exception gets a general one.
std::string exception_message(const std::exception_ptr& error);

// The dialog's text: the message with its full stop, then what the two buttons do.
std::string error_dialog_text(const std::string& message);

enum class ErrorChoice { ignore, abort };

// The response id of the dialog's "Abort" button.
inline constexpr int abort_response = 1;

// Shows the modal error dialog (centred, error icon, buttons OK then "Abort", OK the default) and
// waits for the user. `parent` may be null: then the dialog is not transient for any window.
ErrorChoice run_error_dialog(const std::string& text, const std::string& title, GtkWindow* parent);

}  // namespace vkf
