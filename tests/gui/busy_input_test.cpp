// Presses the user makes while a handler keeps the window busy: real key and button presses,
// sent through the X server (xdotool) while the handler runs, as a user's would be.
#include "app/busy_input.h"

#include "app/form1.h"
#include "app/signal.h"
#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace vkf::test {
namespace {

TEST(MadeBy, ComparesXTimesAcrossTheirWrapAround) {
    const struct {
        guint32 event_time;
        guint32 cutoff;
        bool made_by;
    } cases[] = {
        {1000, 1000, true},           {999, 1000, true}, {1001, 1000, false},
        {0xFFFFFFF0U, 0x10, true},     // made just before the clock wrapped, the handler ended after it
        {0x10, 0xFFFFFFF0U, false},    // made after the wrap, the handler ended before it
        {0x7FFF0000U, 0x1000, false},  // almost 25 days later
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.event_time) + " against " + std::to_string(c.cutoff));
        EXPECT_EQ(made_by(c.event_time, c.cutoff), c.made_by);
    }
}

// A handler that is busy on its first run: meanwhile the user presses keys and the button.
struct BusyHandler {
    std::function<void()> while_busy;
    int runs = 0;
    void click(GtkButton* /*sender*/) {
        if (++runs == 1) {
            while_busy();
        }
    }
};

int xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments).c_str());
}

class BusyInput : public ::testing::Test {
  protected:
    void SetUp() override {
        form.show();
        pump_events();
        block_form_handlers(GTK_WIDGET(form.Button1), &form);
        connect_signal<&BusyHandler::click>(form.Button1, "clicked", &handler);
        // The keyboard goes to the window and, inside it, to Button1; the pointer rests on Button1.
        GtkWidget* toplevel = GTK_WIDGET(form.window());
        ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(x_window(toplevel))), 0);
        gtk_widget_grab_focus(GTK_WIDGET(form.Button1));
        GtkAllocation button{};
        gtk_widget_get_allocation(GTK_WIDGET(form.Button1), &button);
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(form.Button1), toplevel, button.width / 2,
                                         button.height / 2, &x, &y);
        const GdkRectangle frame = screen_frame(toplevel);
        ASSERT_EQ(
            xdotool("mousemove --sync " + std::to_string(frame.x + x) + " " + std::to_string(frame.y + y)),
            0);
        pump_events();
    }

    void TearDown() override {
        g_signal_remove_emission_hook(response_signal_, response_hook_);
        g_type_class_unref(dialog_class_);
    }

    TestApplication app;
    TForm1 form;
    BusyHandler handler;
    // Every answer any dialog gets, counted from the moment it is given.
    int responses = 0;

  private:
    // The dialog class must exist before its signal can be looked up.
    gpointer dialog_class_ = g_type_class_ref(GTK_TYPE_DIALOG);
    guint response_signal_ = g_signal_lookup("response", GTK_TYPE_DIALOG);
    gulong response_hook_ = g_signal_add_emission_hook(
        response_signal_, 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return TRUE;
        },
        &responses, nullptr);
};

// Each of these would press Button1 again, and the first would answer an error dialog.
const char* const presses_while_busy = "key space key Return click 1";

TEST_F(BusyInput, PressesMadeWhileAHandlerRunsAreDropped) {
    struct Case {
        const char* how_it_ends;
        bool fails;
    };
    const Case cases[] = {{"the handler ends normally", false}, {"the handler's error is shown", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how_it_ends);
        handler.runs = 0;
        handler.while_busy = [&c] {
            ASSERT_EQ(xdotool(presses_while_busy), 0);
            if (c.fails) {
                throw std::runtime_error("The server took too long to send its reply.");
            }
        };
        int dialogs = 0;
        int answered_unseen = 0;
        if (c.fails) {
            when_dialog_shown([&](GtkMessageDialog* dialog) {
                ++dialogs;
                pump_events();  // whatever the dialog's loop still had queued is handled now
                answered_unseen = responses;
                send_key(GTK_WIDGET(dialog), GDK_KEY_Escape);
            });
        }
        ASSERT_EQ(xdotool("click 1"), 0);  // the press that makes it busy
        pump_events();

        EXPECT_EQ(handler.runs, 1) << "a press made while busy pressed the button again";
        EXPECT_EQ(dialogs, c.fails ? 1 : 0);
        EXPECT_EQ(answered_unseen, 0) << "a press made while busy answered the error dialog";
        EXPECT_EQ(responses, dialogs) << "the dialog was answered by more than the test's Escape";
        responses = 0;

        // Presses made afterwards work as ever.
        ASSERT_EQ(xdotool("key space"), 0);
        pump_events();
        EXPECT_EQ(handler.runs, 2) << "a press made after the handler was dropped";
    }
}

}  // namespace
}  // namespace vkf::test
