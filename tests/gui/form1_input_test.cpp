// What the keyboard does in the main window.
#include "app/form1.h"
#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>

namespace vkf::test {
namespace {

// Each test starts with a shown, focused window whose two buttons have lost the form's own
// handlers and instead add to clicks. A key that presses a button is therefore seen as a number
// and starts no search or save.
class Form1Input : public ::testing::Test {
  protected:
    // The order matters: give_focus needs the GdkWindow that exists once the form is shown, and
    // the form's handlers are blocked before the counter is connected.
    void SetUp() override {
        form.show();
        pump_events();
        give_focus(GTK_WIDGET(form.window()));  // no window manager here to do it
        for (GtkButton* button : {form.Button1, form.Button2}) {
            block_form_handlers(GTK_WIDGET(button), &form);
            // The unary plus turns the captureless lambda into a plain function pointer, which
            // G_CALLBACK can cast.
            g_signal_connect(button, "clicked",
                             G_CALLBACK(+[](GtkButton*, gpointer count) { ++*static_cast<int*>(count); }),
                             &clicks);
        }
    }

    [[nodiscard]] GtkWidget* focus() const { return gtk_window_get_focus(form.window()); }

    // Declared before form, so it is built first and destroyed last; the form's widgets live
    // entirely within the application's lifetime.
    TestApplication app;
    TForm1 form;
    int clicks = 0;
};

TEST_F(Form1Input, TabMovesFromEdit1ToButton1ToButton2) {
    gtk_widget_grab_focus(GTK_WIDGET(form.Edit1));
    ASSERT_EQ(focus(), GTK_WIDGET(form.Edit1));
    const GtkWidget* expected[] = {GTK_WIDGET(form.Button1), GTK_WIDGET(form.Button2)};
    for (const GtkWidget* next : expected) {
        send_key(GTK_WIDGET(form.window()), GDK_KEY_Tab);
        pump_events();
        EXPECT_EQ(focus(), next) << "focus is on "
                                 << (focus() != nullptr ? gtk_buildable_get_name(GTK_BUILDABLE(focus()))
                                                        : "nothing");
    }
    EXPECT_EQ(clicks, 0);
}

TEST_F(Form1Input, EnterInEdit1StartsNothing) {
    gtk_widget_grab_focus(GTK_WIDGET(form.Edit1));
    // The main and the keypad Enter are different keyvals, so each is sent.
    for (const guint key : {GDK_KEY_Return, GDK_KEY_KP_Enter}) {
        send_key(GTK_WIDGET(form.window()), key);
        pump_events();
    }
    EXPECT_EQ(clicks, 0) << "Enter pressed a button";
    EXPECT_EQ(focus(), GTK_WIDGET(form.Edit1));
    EXPECT_STREQ(gtk_entry_get_text(form.Edit1), "100000001");
    for (GtkButton* button : {form.Button1, form.Button2}) {
        // Enter can also press a window's default button, so neither button may be able to become
        // one, even by taking the focus.
        EXPECT_FALSE(gtk_widget_get_can_default(GTK_WIDGET(button)));
        EXPECT_FALSE(gtk_widget_get_receives_default(GTK_WIDGET(button)));
    }
}

TEST_F(Form1Input, SpaceOnAFocusedButtonPressesIt) {
    // The counterpart of the test above: the synthetic keys do reach the window's buttons.
    gtk_widget_grab_focus(GTK_WIDGET(form.Button1));
    send_key(GTK_WIDGET(form.window()), GDK_KEY_space);
    pump_events();
    // send_key sends a press and a release, and the pair must count as one click, not two.
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vkf::test
