/*
 * Plays the user and the window manager for the GUI tests, and reads back what the windows then
 * show. Events are built by hand and passed straight to GTK's dispatcher in this process, so a
 * sender returns when its event has been handled. Work the event merely queues, such as a new
 * layout, waits for pump_events, so callers pump before they look. Each event names the toplevel's
 * GdkWindow, so the toplevel must be realised first. A dialog that runs its own loop holds up its
 * caller, so when_dialog_shown has to be called beforehand and does its work from a timer.
 */
#include "tests/gui/gui_support.h"

#include "base/owner.h"

#include <gtest/gtest.h>

#include <algorithm>

// Last: the X headers define names (None, Bool, Button1) that other headers use otherwise.
#include <gdk/gdkx.h>

namespace vkf::test {

// The flush sends the buffered requests and waits for the X server to process them, so the events
// they cause are there to be found. The loop never blocks, and timers not yet due are left alone.
void pump_events() {
    gdk_flush();
    while (gtk_events_pending() != FALSE) {
        gtk_main_iteration_do(FALSE);
    }
}

void send_key(GtkWidget* toplevel, guint keyval) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Precondition: the keymap has a key for keyval. On failure this returns from send_key alone
    // and the calling test goes on. Several keys may give the same symbol; the first is used.
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &count));
    const guint16 keycode = keys[0].keycode;
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference to the event's window, so the event needs one of its
        // own. Without the g_object_ref, each key would cost the toplevel's window a reference.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

void give_focus(GtkWidget* toplevel) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// If no handler stops the event, GTK destroys the window, so toplevel may be gone on return.
void send_delete(GtkWidget* toplevel) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

unsigned long x_window(GtkWidget* toplevel) {
    return GDK_WINDOW_XID(gtk_widget_get_window(toplevel));
}

GdkRectangle screen_frame(GtkWidget* toplevel) {
    GdkRectangle frame{};
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &frame.x, &frame.y);
    gdk_drawable_get_size(GDK_DRAWABLE(gtk_widget_get_window(toplevel)), &frame.width, &frame.height);
    return frame;
}

// Skips dialogs that exist but are not mapped. With several on screen, the last in GTK's list
// wins. The caller gets no reference of its own.
GtkMessageDialog* find_message_dialog() {
    GtkMessageDialog* found = nullptr;
    const GListPtr toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)) != FALSE) {
            found = GTK_MESSAGE_DIALOG(item->data);
        }
    }
    return found;
}

std::vector<GtkButton*> dialog_buttons(GtkDialog* dialog) {
    std::vector<GtkButton*> buttons;
    const GListPtr children(gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog))));
    for (GList* item = children.get(); item != nullptr; item = item->next) {
        if (GTK_IS_BUTTON(item->data)) {
            buttons.push_back(GTK_BUTTON(item->data));
        }
    }
    // The order of the children need not be the order on screen, so they are sorted by allocated
    // x. That needs a finished layout: pump the events first.
    std::sort(buttons.begin(), buttons.end(), [](GtkButton* a, GtkButton* b) {
        GtkAllocation left{};
        GtkAllocation right{};
        gtk_widget_get_allocation(GTK_WIDGET(a), &left);
        gtk_widget_get_allocation(GTK_WIDGET(b), &right);
        return left.x < right.x;
    });
    return buttons;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// The members are initialised in the order the class declares them, and each step uses the one
// before. argv_of must get args_, not args, which has been moved from. app_ comes last and so is
// destroyed first, while the argument strings still exist.
TestApplication::TestApplication(std::vector<std::string> args)
    : args_(std::move(args)),
      argv_(argv_of(args_)),
      argc_(static_cast<int>(args_.size())),
      argv_data_(argv_.data()),
      app_(std::make_unique<Application>(argc_, argv_data_)) {}

// Matches on the user data alone, so it blocks what was connected with this very pointer; handlers
// connected with other data, such as a test's counter, keep running.
void block_form_handlers(GtkWidget* widget, gpointer form) {
    g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, form);
}

void when_dialog_shown(std::function<void(GtkMessageDialog*)> inspect) {
    struct Watch {
        std::function<void(GtkMessageDialog*)> inspect;
        int tries = 0;
    };
    auto watch = std::make_unique<Watch>(Watch{std::move(inspect)});
    // Looks every 20 ms and gives up at the 250th empty look, after about 5 seconds.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            GtkMessageDialog* dialog = find_message_dialog();
            if (dialog == nullptr) {
                if (++watch->tries < 250) {
                    return TRUE;
                }
                ADD_FAILURE() << "no error dialog appeared";
                return FALSE;
            }
            // GLib does not re-enter a running source by default, so pumping here cannot call
            // inspect a second time.
            pump_events();  // let it reach its final size and place
            watch->inspect(dialog);
            // GLib now owns the Watch. Returning FALSE removes the timer, which runs the second
            // lambda and deletes it, whether or not a dialog was found.
            return FALSE;
        },
        watch.release(), [](gpointer data) { std::unique_ptr<Watch> owned(static_cast<Watch*>(data)); });
}

}  // namespace vkf::test
