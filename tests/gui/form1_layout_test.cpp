// The main window as the user first sees it, at the resolution VKF_TEST_DPI names (96 or 192).
#include "app/count_label.h"
#include "app/dpi_scaling.h"
#include "app/form1.h"
#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vkf::test {
namespace {

// The dpi at which the lengths in the tables below are written; scaled() converts them to the dpi
// of the run.
constexpr int design_dpi = 96;

// Gives the pixels expected for a design length: 225 stays 225 at 96 dpi and becomes 225 * 192 /
// 96 = 450 at 192.
int scaled(int length) {
    return mul_div(length, test_dpi(), design_dpi);
}

class Form1Layout : public ::testing::Test {
  protected:
    void SetUp() override {
        form.show();
        pump_events();
    }

    // Must come before form: members are built in this order and destroyed in reverse, so the
    // application outlasts the window.
    TestApplication app;
    TForm1 form;
};

// One row for each control, in design units. The getter is a function pointer taking the form,
// because the rows are plain data and the form belongs to the fixture.
struct ControlCase {
    const char* name;
    GtkWidget* (*get)(TForm1&);
    int left, top, width, height;  // width and height -1: the control fits its text
    const char* text;
};

// Takes a label, an entry or a button; whatever is not one of the first two is cast to a button.
// The string belongs to the widget, so callers must not free it or keep it past a change of text.
const char* control_text(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) {
        return gtk_label_get_text(GTK_LABEL(widget));
    }
    if (GTK_IS_ENTRY(widget)) {
        return gtk_entry_get_text(GTK_ENTRY(widget));
    }
    return gtk_button_get_label(GTK_BUTTON(widget));
}

TEST_F(Form1Layout, ControlsSitAtTheirDesignedPlacesWithTheirTexts) {
    const ControlCase cases[] = {
        {"Label1", [](TForm1& f) { return GTK_WIDGET(f.Label1); }, 16, 8, -1, -1, "ID"},
        {"Edit1", [](TForm1& f) { return GTK_WIDGET(f.Edit1); }, 16, 32, 136, 23, "100000001"},
        {"Button1", [](TForm1& f) { return GTK_WIDGET(f.Button1); }, 16, 64, 104, 25, "Найти"},
        {"Label2", [](TForm1& f) { return GTK_WIDGET(f.Label2); }, 16, 104, -1, -1, "Найдено 0 друзей"},
        {"Button2", [](TForm1& f) { return GTK_WIDGET(f.Button2); }, 16, 128, 104, 25, "Сохранить"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GtkWidget* widget = c.get(form);
        EXPECT_STREQ(gtk_buildable_get_name(GTK_BUILDABLE(widget)), c.name)
            << "the description's id is the component's name";
        // The allocation is what the layout really gave the control, not what was asked for. It is
        // settled here because SetUp has pumped the events.
        GtkAllocation allocation{};
        gtk_widget_get_allocation(widget, &allocation);
        EXPECT_EQ(allocation.x, scaled(c.left));
        EXPECT_EQ(allocation.y, scaled(c.top));
        if (c.width >= 0) {
            EXPECT_EQ(allocation.width, scaled(c.width));
            EXPECT_EQ(allocation.height, scaled(c.height));
        } else {
            // A label is exactly as large as its text needs.
            GtkRequisition natural{};
            // An explicitly set size would be reported here as the needed one, and the comparison
            // would pass for a fixed-size label too. The -1 checks below rule that out.
            gtk_widget_size_request(widget, &natural);
            EXPECT_EQ(allocation.width, natural.width);
            EXPECT_EQ(allocation.height, natural.height);
            int request_width = 0;
            int request_height = 0;
            gtk_widget_get_size_request(widget, &request_width, &request_height);
            EXPECT_EQ(request_width, -1);
            EXPECT_EQ(request_height, -1);
        }
        EXPECT_STREQ(control_text(widget), c.text);
    }
}

// Goes to a longer text and back, so the label has to shrink as well as grow; ending at the first
// width shows that no earlier size sticks.
TEST_F(Form1Layout, Label2FollowsItsText) {
    GtkAllocation before{};
    gtk_widget_get_allocation(GTK_WIDGET(form.Label2), &before);
    gtk_label_set_text(form.Label2, "Найдено 1234567 друзей");
    // Setting the text merely queues a new layout. Without running the events, the allocation read
    // next would still be the old one.
    pump_events();
    GtkAllocation longer{};
    gtk_widget_get_allocation(GTK_WIDGET(form.Label2), &longer);
    EXPECT_GT(longer.width, before.width);
    gtk_label_set_text(form.Label2, "Найдено 0 друзей");
    pump_events();
    GtkAllocation again{};
    gtk_widget_get_allocation(GTK_WIDGET(form.Label2), &again);
    EXPECT_EQ(again.width, before.width);
}

// The search hands over the bare count; the window words it, whatever the service reported.
TEST_F(Form1Layout, ShowCountWordsTheCountInLabel2) {
    // The wording does not vary with the number, so 1 and 3 take the same noun. The two limits
    // matter because the smallest value has no positive counterpart in 32 bits: code that printed
    // a sign and then the negated count would overflow on it.
    const struct {
        std::int32_t count;
        const char* caption;
    } cases[] = {
        {0, "Найдено 0 друзей"},
        {1, "Найдено 1 друзей"},
        {3, "Найдено 3 друзей"},
        {1234567, "Найдено 1234567 друзей"},
        {-1, "Найдено -1 друзей"},
        {std::numeric_limits<std::int32_t>::min(), "Найдено -2147483648 друзей"},
        {std::numeric_limits<std::int32_t>::max(), "Найдено 2147483647 друзей"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Checks the wording by itself first, then that show_count puts the same text into the
        // label.
        EXPECT_EQ(count_caption(c.count), c.caption);
        show_count(form.Label2, c.count);
        EXPECT_STREQ(gtk_label_get_text(form.Label2), c.caption);
    }
}

// Place and size follow different rules: at 192 dpi the window still opens at 323, 264 but
// measures 450 by 352.
TEST_F(Form1Layout, WindowOpensAtTheDesignedPlaceAndScaledSize) {
    GtkWidget* window = GTK_WIDGET(form.window());
    const GdkRectangle frame = screen_frame(window);
    // No window manager runs, so the client area is the whole window: its origin is the position.
    EXPECT_EQ(frame.x, 323) << "left is never scaled";
    EXPECT_EQ(frame.y, 264) << "top is never scaled";
    EXPECT_EQ(frame.width, scaled(225));
    EXPECT_EQ(frame.height, scaled(176));
    EXPECT_STREQ(gtk_window_get_title(form.window()), "Парсер ");
    EXPECT_TRUE(gtk_window_get_resizable(form.window()));
    EXPECT_EQ(gdk_window_get_state(gtk_widget_get_window(window)), 0)
        << "normal: not iconified nor maximised";
    EXPECT_EQ(gtk_window_get_default_widget(form.window()), nullptr) << "no default button";
    EXPECT_EQ(gdk_window_get_decorations(gtk_widget_get_window(window), nullptr), FALSE)
        << "decorations are left to the window manager: all of them";
}

TEST_F(Form1Layout, ApplicationIconHasItsSixSizes) {
    GList* icons = gtk_window_get_default_icon_list();
    // Keeps the sizes in list order, and the vectors are compared element by element, so the icons
    // must also run from largest to smallest.
    std::vector<std::pair<int, int>> sizes;
    for (GList* item = icons; item != nullptr; item = item->next) {
        auto* icon = GDK_PIXBUF(item->data);
        sizes.emplace_back(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
    }
    // The list is a copy that the caller frees, but its pixbufs carry no extra reference, so they
    // must not be unreferenced here.
    g_list_free(icons);
    const std::vector<std::pair<int, int>> expected = {{256, 256}, {128, 128}, {64, 64},
                                                       {48, 48},   {32, 32},   {16, 16}};
    EXPECT_EQ(sizes, expected);
}

// The font size in pixels that a widget's text is drawn at.
double font_pixels(GtkWidget* widget) {
    const PangoFontDescription* font = gtk_widget_get_style(widget)->font_desc;
    const double size = static_cast<double>(pango_font_description_get_size(font)) / PANGO_SCALE;
    if (pango_font_description_get_size_is_absolute(font) != FALSE) {
        return size;
    }
    return size * gdk_screen_get_resolution(gtk_widget_get_screen(widget)) / 72.0;
}

TEST_F(Form1Layout, TextIsDrawnInTheDesktopFontScaledToTheScreen) {
    // The default style carries the desktop's font, untouched by any font set on a single widget.
    // Its size is read as points and converted at the design's dpi, so a 10 point font gives 13.33
    // pixels, and 26.67 are expected at 192 dpi.
    const PangoFontDescription* desktop = gtk_widget_get_default_style()->font_desc;
    const double design_pixels =
        static_cast<double>(pango_font_description_get_size(desktop)) / PANGO_SCALE * design_dpi / 72.0;
    // A button's caption is drawn by its child label with that label's own style, so the child is
    // measured; a font set on the button alone would not reach the text.
    GtkWidget* button_text = gtk_bin_get_child(GTK_BIN(form.Button1));
    for (GtkWidget* widget : {GTK_WIDGET(form.Label1), GTK_WIDGET(form.Edit1), button_text,
                              GTK_WIDGET(form.Label2), gtk_bin_get_child(GTK_BIN(form.Button2))}) {
        SCOPED_TRACE(G_OBJECT_TYPE_NAME(widget));
        EXPECT_STREQ(pango_font_description_get_family(gtk_widget_get_style(widget)->font_desc),
                     pango_font_description_get_family(desktop));
        if (test_dpi() == design_dpi) {
            EXPECT_EQ(gtk_widget_get_modifier_style(widget)->font_desc, nullptr)
                << "no font set at the design's dpi";
        } else {
            // The tolerance absorbs rounding, since Pango stores sizes as whole multiples of
            // 1/PANGO_SCALE.
            EXPECT_NEAR(font_pixels(widget), design_pixels * test_dpi() / design_dpi, 0.05);
        }
    }
}

// A window class of this program that has no description of its own.
class TNoSuchForm : public Form {
  public:
    // Hands its own class name to Form; the test below looks for that name in the error text.
    TNoSuchForm() : Form("TNoSuchForm") {}
};

// Uses try and catch because the message is checked as well as the type: it must name the class
// that lacks a description.
TEST(FormDescription, AWindowClassWithoutOneCannotBeCreated) {
    TestApplication app;
    try {
        TNoSuchForm form;
        FAIL() << "created without a form description";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("TNoSuchForm"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vkf::test
