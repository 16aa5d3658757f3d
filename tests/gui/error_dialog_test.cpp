// How an exception that escapes an event handler reaches the user.
#include "app/error_dialog.h"

#include "app/exception_handler.h"
#include "app/form1.h"
#include "app/signal.h"
#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace vkf::test {
namespace {

// Joined to each expected message by the text cases and the dialog cases. It starts with its own
// blank line, so an empty message gives a text that is exactly this string.
const std::string buttons_text =
    "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";

// The rule looks only at the last character. A message ending in one full stop or in several is
// left alone, an empty one gets none, and trailing blanks are not trimmed: "ends in a blank "
// becomes "ends in a blank .".
TEST(ErrorDialogText, FullStopIsAddedOnlyWhereMissing) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Could not load SSL library", "Could not load SSL library."},
        {"Could not load SSL library.", "Could not load SSL library."},
        {"", ""},
        {"Socket Error # 111\r\nConnection refused.", "Socket Error # 111\r\nConnection refused."},
        {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found."},
        {"Unexpected EOF encountered...", "Unexpected EOF encountered..."},
        {"Ошибка", "Ошибка."},
        {"ends in a blank ", "ends in a blank ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_dialog_text(c.message), c.shown + buttons_text);
    }
}

// The folder has to go before the extension is looked for: in "/tmp/my.app/vkfriends" the only dot
// belongs to a folder, and cutting there first would leave "my" instead of "vkfriends".
TEST(ErrorDialogText, TitleIsTheExecutablesNameWithoutFolderAndExtension) {
    const struct {
        const char* argv0;
        const char* title;
    } cases[] = {
        {"/usr/bin/vkfriends", "vkfriends"},
        {"./build/vkfriends", "vkfriends"},
        {"vkfriends", "vkfriends"},
        {"/opt/tools/vkfriends.bin", "vkfriends"},
        {"/tmp/my.app/vkfriends", "vkfriends"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(application_title(c.argv0), c.title) << c.argv0;
    }
}

// A window handler that fails: connected through the same template as the real ones.
struct FailingHandler {
    // Held as a function so that a test can exchange the failure between presses while the signal
    // stays connected to the same object.
    std::function<void()> fail;
    int runs = 0;
    int state = 0;
    void click(GtkButton* /*sender*/) {
        // Counted before the failure, since nothing after fail() runs when it throws.
        ++runs;
        state = 42;  // changed before the failure: must stay changed
        fail();
    }
};

// Another handler on the same signal, after the failing one.
struct LaterHandler {
    int runs = 0;
    void click(GtkButton* /*sender*/) { ++runs; }
};

// A copy of what the dialog showed, taken while it is open, because the expectations run after it
// has been answered and is gone. The defaults are what a test sees if no dialog came: shown is 0
// and the type is not the expected error type.
struct SeenDialog {
    std::string text;
    std::string title;
    GtkMessageType type = GTK_MESSAGE_INFO;
    std::string image_stock;
    std::vector<std::string> buttons;
    bool ok_is_default = false;
    bool ok_has_focus = false;
    bool modal = false;
    // Only compared with the form's window, never dereferenced or owned.
    GtkWindow* transient_for = nullptr;
    GdkRectangle frame{};
    int shown = 0;
};

// Must be called while the dialog still exists. It reads the dialog without answering it, so the
// caller has to do that afterwards.
SeenDialog inspect(GtkMessageDialog* dialog) {
    SeenDialog seen;
    gchar* text = nullptr;
    GtkWidget* image = nullptr;
    // g_object_get hands over a new string and a new reference to the image, hence the g_free and
    // g_object_unref below.
    g_object_get(dialog, "text", &text, "message-type", &seen.type, "image", &image, nullptr);
    seen.text = text != nullptr ? text : "";
    g_free(text);
    // The stock name may only be asked of an image that was set from stock; for any other image
    // image_stock stays empty. The returned name belongs to the image and is not freed.
    if (image != nullptr && GTK_IS_IMAGE(image) &&
        gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_STOCK) {
        gchar* stock = nullptr;
        gtk_image_get_stock(GTK_IMAGE(image), &stock, nullptr);
        seen.image_stock = stock;
    }
    if (image != nullptr) {
        g_object_unref(image);
    }
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
    const auto buttons = dialog_buttons(GTK_DIALOG(dialog));
    for (GtkButton* button : buttons) {
        seen.buttons.emplace_back(gtk_button_get_label(button));
    }
    // front() needs at least one button. The first is taken to be OK, which the test of the button
    // labels confirms.
    if (!buttons.empty()) {
        seen.ok_is_default = gtk_widget_has_default(GTK_WIDGET(buttons.front())) != FALSE;
        seen.ok_has_focus = gtk_window_get_focus(GTK_WINDOW(dialog)) == GTK_WIDGET(buttons.front());
    }
    seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE;
    seen.transient_for = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    seen.frame = screen_frame(GTK_WIDGET(dialog));
    seen.shown = 1;
    return seen;
}

class ErrorDialog : public ::testing::Test {
  protected:
    // The test's two handlers are connected after the form's own have been dealt with. Their order
    // matters too: GObject runs handlers in the order they were connected, so LaterHandler's count
    // tells whether the signal went on after the failure.
    void SetUp() override {
        form.show();
        pump_events();
        block_form_handlers(GTK_WIDGET(form.Button1), &form);
        connect_signal<&FailingHandler::click>(form.Button1, "clicked", &failing);
        connect_signal<&LaterHandler::click>(form.Button1, "clicked", &later);
    }

    // Presses Button1; when the dialog shows, records it and answers with `answer`.
    SeenDialog press_and_answer(const std::function<void(GtkMessageDialog*)>& answer) const {
        // The callback is registered before the click, because the dialog has to be answered while
        // the click is still being handled. It refers to this local, which therefore has to
        // outlive the click and the events pumped after it.
        SeenDialog seen;
        when_dialog_shown([&](GtkMessageDialog* dialog) {
            // inspect() sets shown to 1 each time, so the earlier count is added back. A second
            // dialog for the same press would give 2 and fail the callers' check for 1.
            const int earlier = seen.shown;
            seen = inspect(dialog);
            seen.shown += earlier;
            answer(dialog);
        });
        gtk_button_clicked(form.Button1);
        pump_events();
        return seen;
    }

    // Members are built in this order and destroyed in reverse, so the application exists for as
    // long as the form does.
    TestApplication app;
    TForm1 form;
    // The message has no full stop, so the dialog's text also shows that one was added.
    FailingHandler failing{[] { throw std::runtime_error("Could not load SSL library"); }};
    LaterHandler later;
};

TEST_F(ErrorDialog, ShowsTheMessageWithTitleIconAndButtons) {
    const SeenDialog seen =
        press_and_answer([](GtkMessageDialog* d) { gtk_button_clicked(dialog_buttons(GTK_DIALOG(d))[0]); });
    ASSERT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.text, "Could not load SSL library." + buttons_text);
    EXPECT_EQ(seen.title, "vkfriends");
    EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
    EXPECT_EQ(seen.image_stock, GTK_STOCK_DIALOG_ERROR);
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"OK", "Abort"}));
    EXPECT_TRUE(seen.ok_is_default);
    EXPECT_TRUE(seen.ok_has_focus) << "Enter must choose OK";
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.transient_for, form.window());
    // The centre is measured against the whole screen, not the form. Dividing by 2.0 keeps half
    // pixels: a dialog 401 wide at x 100 has its centre at 300.5, and the tolerance of one pixel
    // absorbs the rounding.
    EXPECT_NEAR(seen.frame.x + seen.frame.width / 2.0, Xvfb::screen_width / 2.0, 1) << "centred";
    EXPECT_NEAR(seen.frame.y + seen.frame.height / 2.0, Xvfb::screen_height / 2.0, 1) << "centred";
}

TEST_F(ErrorDialog, OkEnterEscapeAndClosingAllGoBackToTheWindow) {
    const struct {
        const char* how;
        std::function<void(GtkMessageDialog*)> answer;
    } answers[] = {
        {"OK", [](GtkMessageDialog* d) { gtk_button_clicked(dialog_buttons(GTK_DIALOG(d))[0]); }},
        {"Enter", [](GtkMessageDialog* d) { send_key(GTK_WIDGET(d), GDK_KEY_Return); }},
        {"Escape", [](GtkMessageDialog* d) { send_key(GTK_WIDGET(d), GDK_KEY_Escape); }},
        {"close", [](GtkMessageDialog* d) { send_delete(GTK_WIDGET(d)); }},
    };
    // All answers share one fixture, so the handlers' counts add up: after the third answer both
    // must be 3.
    int presses = 0;
    for (const auto& a : answers) {
        SCOPED_TRACE(a.how);
        const SeenDialog seen = press_and_answer(a.answer);
        ++presses;
        EXPECT_EQ(seen.shown, 1);
        EXPECT_EQ(find_message_dialog(), nullptr) << "the dialog is gone";
        EXPECT_FALSE(app.get().terminated());
        EXPECT_EQ(failing.runs, presses) << "a further press runs the handler again";
        EXPECT_EQ(later.runs, presses) << "the signal's other handlers still run";
        EXPECT_EQ(failing.state, 42) << "what the handler changed stays changed";
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(form.window())));
    }
    // The window still takes input.
    gtk_entry_set_text(form.Edit1, "123456789");
    EXPECT_STREQ(gtk_entry_get_text(form.Edit1), "123456789");
}

TEST_F(ErrorDialog, AbortEndsTheEventLoopAndNothingElseRuns) {
    when_dialog_shown([](GtkMessageDialog* d) { gtk_button_clicked(dialog_buttons(GTK_DIALOG(d))[1]); });
    // Queued before run() so that the click happens inside the main loop, which Abort can then
    // end. Returning FALSE removes the source, so the button is clicked just once.
    g_idle_add(
        [](gpointer button) -> gboolean {
            gtk_button_clicked(GTK_BUTTON(button));
            return FALSE;
        },
        form.Button1);
    // Should the loop not end, this ends it and the expectations below fail.
    const guint guard = g_timeout_add_seconds(
        20,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return FALSE;
        },
        nullptr);
    app.get().run(form);  // returns once the loop has ended
    EXPECT_TRUE(app.get().terminated());
    EXPECT_TRUE(program_terminating());
    EXPECT_EQ(failing.runs, 1);
    EXPECT_EQ(later.runs, 0) << "a handler ran after Abort";
    // This click comes after the loop has ended; the count must stay at 1.
    gtk_button_clicked(form.Button1);
    EXPECT_EQ(failing.runs, 1) << "no handler runs once the program is ending";
    // If Abort ended the loop, the guard is still pending and would later quit the loop of another
    // test in this process. If the guard itself fired, it has already been removed by returning
    // FALSE, and its id must not be removed again.
    if (app.get().terminated()) {
        g_source_remove(guard);
    }
}

// The thrown type decides the outcome: a std::exception shows its message, anything else a fixed
// sentence, and SilentAbort nothing at all. In each case only the failing handler is cut short;
// the next one still runs and the program goes on.
TEST_F(ErrorDialog, ExceptionsOfEveryKind) {
    const struct {
        const char* kind;
        std::function<void()> fail;
        std::string expected_text;  // empty: no dialog at all
    } cases[] = {
        {"runtime_error", [] { throw std::runtime_error("Socket Error # 111\r\nConnection refused."); },
         "Socket Error # 111\r\nConnection refused." + buttons_text},
        {"empty message", [] { throw std::runtime_error(""); }, buttons_text},
        {"not a std::exception", [] { throw 42; }, "An unknown error occurred." + buttons_text},
        {"silent abort", [] { throw SilentAbort(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        failing.fail = c.fail;
        bool dialog_seen = false;
        const int runs_before = later.runs;
        // With no dialog expected there is nothing to answer, so the button is clicked directly
        // and no callback is registered.
        if (c.expected_text.empty()) {
            gtk_button_clicked(form.Button1);
            pump_events();
            EXPECT_EQ(find_message_dialog(), nullptr);
        } else {
            const SeenDialog seen =
                press_and_answer([](GtkMessageDialog* d) { send_key(GTK_WIDGET(d), GDK_KEY_Escape); });
            dialog_seen = seen.shown == 1;
            EXPECT_TRUE(dialog_seen);
            EXPECT_EQ(seen.text, c.expected_text);
        }
        EXPECT_EQ(later.runs, runs_before + 1);
        EXPECT_FALSE(app.get().terminated());
    }
}

// Builds its own application instead of using the fixture, because the option has to be among the
// arguments the application is created with.
TEST(ErrorDialogOptions, NoTransientLeavesTheDialogWithoutParent) {
    TestApplication app({"/usr/bin/vkfriends", "--lcl-no-transient"});
    TForm1 form;
    form.show();
    FailingHandler failing{[] { throw std::runtime_error("boom"); }};
    block_form_handlers(GTK_WIDGET(form.Button1), &form);
    connect_signal<&FailingHandler::click>(form.Button1, "clicked", &failing);
    SeenDialog seen;
    when_dialog_shown([&](GtkMessageDialog* d) {
        seen = inspect(d);
        send_key(GTK_WIDGET(d), GDK_KEY_Escape);
    });
    // Inside the event loop, as a real click would be; the dialog's answer lets the loop go on,
    // so the loop is ended by hand afterwards.
    g_idle_add(
        [](gpointer button) -> gboolean {
            gtk_button_clicked(GTK_BUTTON(button));
            // Reached only once the click has returned, that is, after Escape has answered the
            // dialog. Quitting by hand does not mark the program as terminated, which the last
            // expectation relies on.
            gtk_main_quit();
            return FALSE;
        },
        form.Button1);
    app.get().run(form);
    // Needed for the next check to mean anything: transient_for is also null in a SeenDialog that
    // was never filled.
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.transient_for, nullptr);
    EXPECT_TRUE(seen.modal);
    EXPECT_FALSE(app.get().terminated());
}

}  // namespace
}  // namespace vkf::test
