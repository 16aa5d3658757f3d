#pragma once

#include <gtk/gtk.h>

namespace vkf {

// Lengths of the form descriptions are pixels of a design at this resolution.
inline constexpr int design_dpi = 96;

// value * numerator / denominator rounded to the nearest whole number, halves away from zero,
// the way form designers scale their lengths.
int mul_div(int value, int numerator, int denominator);

// The screen's resolution in dots per inch, a whole number, measured from its size in pixels and
// millimetres; the design resolution when the screen does not report its size.
int screen_dpi(GdkScreen* screen);

// Scales the window's default size and every child's position, size request and font of a
// window laid out on `fixed` from `design_dpi` to `dpi`. The window's own position is left alone.
void scale_form(GtkWindow* window, GtkFixed* fixed, int design_dpi, int dpi);

}  // namespace vkf
