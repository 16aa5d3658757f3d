#pragma once

#include "base/owner.h"

#include <gtk/gtk.h>

namespace vkf {

// A top-level widget we created (a dialog, a window): destroyed, not just unreferenced, when the
// owner goes.
template <typename T>
void destroy_widget(T* widget) noexcept {
    gtk_widget_destroy(GTK_WIDGET(widget));
}

template <typename T = GtkWidget>
using WidgetPtr = Owner<T, &destroy_widget<T>>;

}  // namespace vkf
