#pragma once

#include "app/application.h"
#include "tests/gui/xvfb.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vkf::test {

// Runs every pending event of the toolkit.
void pump_events();

// Delivers a key press and release to a toplevel window as the X server would.
void send_key(GtkWidget* toplevel, guint keyval);

// Gives a toplevel window the keyboard focus, as a window manager does when the user picks it.
void give_focus(GtkWidget* toplevel);

// Delivers the window manager's "close" request to a toplevel window.
void send_delete(GtkWidget* toplevel);

// The X window behind a realised toplevel, for tools that drive the X server (xdotool).
unsigned long x_window(GtkWidget* toplevel);

// Where a window's drawing area lies on the screen.
GdkRectangle screen_frame(GtkWidget* toplevel);

// The visible message dialog, if any.
GtkMessageDialog* find_message_dialog();

// The buttons of a dialog's action area, left to right as laid out.
std::vector<GtkButton*> dialog_buttons(GtkDialog* dialog);

// An argv (or envp) as main and exec take it: a pointer to each of `args`, then a null pointer. The
// pointers are valid while `args` lives unchanged.
std::vector<char*> argv_of(std::vector<std::string>& args);

// An Application made from an argument list, as main would make it.
class TestApplication {
  public:
    explicit TestApplication(std::vector<std::string> args = {"/usr/bin/vkfriends"});
    Application& get() { return *app_; }

  private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    int argc_ = 0;
    char** argv_data_ = nullptr;
    std::unique_ptr<Application> app_;
};

// Blocks the handlers that `form` connected to its own widgets, so a test can press the buttons
// with handlers of its own and no search or save runs.
void block_form_handlers(GtkWidget* widget, gpointer form);

// Calls `inspect` with the error dialog once it is on screen, from inside the dialog's own loop.
// Gives up (and records a failure) after a few seconds.
void when_dialog_shown(std::function<void(GtkMessageDialog*)> inspect);

}  // namespace vkf::test
