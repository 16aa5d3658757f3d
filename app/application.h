#pragma once

#include "app/busy_input.h"
#include "app/command_line.h"
#include "base/debug_log.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace vkf {

class Form;

// The GUI application: takes its own options out of the command line, connects to the window
// system, measures the screen, loads the icon, runs the event loop for the main window and owns
// the one handler for errors that escape an event handler. One exists per run.
class Application {
  public:
    // Initialises the toolkit with what is left of argv after our options are taken out. Throws
    // with a one-line explanation when no X display can be opened.
    Application(int& argc, char**& argv);
    // The same for a command line whose options `options` were already taken out of argv.
    Application(CommandLine options, int& argc, char**& argv);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    Application(Application&&) = delete;
    Application& operator=(Application&&) = delete;
    ~Application();

    // The running application, null outside its lifetime.
    static Application* current() noexcept;

    // The executable's file name without folder and extension: the error dialog's title.
    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] int dpi() const { return dpi_; }

    // The window a modal dialog belongs to: the main window, or none under --lcl-no-transient.
    [[nodiscard]] GtkWindow* dialog_parent() const;

    // Shows `main_form` (normally the main window) and runs the event loop until that window is closed or the
    // user chooses Abort in the error dialog.
    void run(Form& main_form);

    // True once the user has chosen Abort.
    [[nodiscard]] bool terminated() const { return terminated_; }

    // What every escaped exception comes to (see handle_exception).
    void handle_exception(const std::exception_ptr& error) noexcept;

  private:
    void terminate();

    CommandLine options_;
    std::unique_ptr<DebugLog> debug_log_;
    std::unique_ptr<BusyInputFilter> busy_input_;
    std::string title_;
    int dpi_ = 0;
    bool terminated_ = false;
};

// The application title for a program started as `argv0`.
std::string application_title(const char* argv0);

// Loads the application icon (all its sizes) and makes it every window's default as soon as the
// event loop is idle, that is, once the first window is on screen.
void load_application_icon();

}  // namespace vkf
