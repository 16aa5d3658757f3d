#pragma once

#include <gtk/gtk.h>

namespace vkf {

// The first form window created becomes the program's main window: the one dialogs belong to.
// Forms report their windows here when they are created and when they go.
void note_form_created(GtkWindow* window);
void note_form_destroyed(GtkWindow* window);

// The main window, null while there is none.
GtkWindow* main_window();

}  // namespace vkf
