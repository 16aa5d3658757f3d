/*
 * Remembers the first window reported; once that one is destroyed, the next window created takes
 * its place.
 */
#include "app/form_registry.h"

namespace vkf {

namespace {
GtkWindow* main = nullptr;
}  // namespace

void note_form_created(GtkWindow* window) {
    if (main == nullptr) {
        main = window;
    }
}

void note_form_destroyed(GtkWindow* window) {
    if (main == window) {
        main = nullptr;
    }
}

GtkWindow* main_window() {
    return main;
}

}  // namespace vkf
