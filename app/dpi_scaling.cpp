#include "app/dpi_scaling.h"

#include "base/owner.h"

#include <pango/pango.h>

#include <cmath>
#include <cstdint>

namespace vkf {

namespace {

using FontDescriptionPtr = Owner<PangoFontDescription, &pango_font_description_free>;

void scale_size_request(GtkWidget* widget, int design_dpi, int dpi) {
    int width = -1;
    int height = -1;
    gtk_widget_get_size_request(widget, &width, &height);
    // -1 means "no request": such widgets (the labels) size themselves to their content.
    gtk_widget_set_size_request(widget, width < 0 ? width : mul_div(width, dpi, design_dpi),
                                height < 0 ? height : mul_div(height, dpi, design_dpi));
}

void scale_position(GtkFixed* fixed, GtkWidget* child, int design_dpi, int dpi) {
    gint x = 0;
    gint y = 0;
    gtk_container_child_get(GTK_CONTAINER(fixed), child, "x", &x, "y", &y, nullptr);
    gtk_fixed_move(fixed, child, mul_div(x, dpi, design_dpi), mul_div(y, dpi, design_dpi));
}

// A button's or entry's text is drawn by the widget itself or by a child label; a modified font
// on a container does not reach its children, so every widget below gets it.
void set_font_deep(GtkWidget* widget, PangoFontDescription* font) {
    gtk_widget_modify_font(widget, font);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                set_font_deep(child, static_cast<PangoFontDescription*>(data));
            },
            font);
    }
}

// The desktop font drawn dpi/96 times as large as on the design's screen. The toolkit already
// draws point sizes at its own font resolution (on X11 usually measured from the screen), so a
// point size only needs the part of the factor the toolkit does not apply itself.
FontDescriptionPtr scaled_default_font(int design_dpi, int dpi, double font_resolution) {
    GtkStyle* style = gtk_widget_get_default_style();
    FontDescriptionPtr font(pango_font_description_copy(style->font_desc));
    const int size = pango_font_description_get_size(font.get());
    if (pango_font_description_get_size_is_absolute(font.get()) != FALSE) {
        pango_font_description_set_absolute_size(font.get(), mul_div(size, dpi, design_dpi));
    } else {
        const double resolution = font_resolution > 0 ? font_resolution : design_dpi;
        pango_font_description_set_size(font.get(), static_cast<int>(std::lround(size * dpi / resolution)));
    }
    return font;
}

}  // namespace

int mul_div(int value, int numerator, int denominator) {
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = denominator / 2;
    const std::int64_t rounded =
        (product >= 0) == (denominator > 0) ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(rounded);
}

int screen_dpi(GdkScreen* screen) {
    const int width_mm = gdk_screen_get_width_mm(screen);
    if (width_mm <= 0) {
        return design_dpi;
    }
    return static_cast<int>(std::lround(gdk_screen_get_width(screen) * 25.4 / width_mm));
}

void scale_form(GtkWindow* window, GtkFixed* fixed, int design_dpi, int dpi) {
    if (dpi == design_dpi) {
        return;  // the design is used as drawn, fonts and colours the desktop's own
    }
    gint width = -1;
    gint height = -1;
    gtk_window_get_default_size(window, &width, &height);
    gtk_window_set_default_size(window, width < 0 ? width : mul_div(width, dpi, design_dpi),
                                height < 0 ? height : mul_div(height, dpi, design_dpi));

    const FontDescriptionPtr font =
        scaled_default_font(design_dpi, dpi, gdk_screen_get_resolution(gtk_window_get_screen(window)));
    const GListPtr children(gtk_container_get_children(GTK_CONTAINER(fixed)));
    for (GList* item = children.get(); item != nullptr; item = item->next) {
        auto* child = GTK_WIDGET(item->data);
        scale_position(fixed, child, design_dpi, dpi);
        scale_size_request(child, design_dpi, dpi);
        set_font_deep(child, font.get());
    }
}

}  // namespace vkf
