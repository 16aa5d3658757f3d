#include "app/busy_input.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace vkf {

namespace {

BusyInputFilter* installed = nullptr;

// The user's own input: what a press made while busy could have started or answered.
bool is_press_or_release(GdkEventType type) {
    switch (type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_SCROLL:  // wheel turns are button presses to the X server
            return true;
        default:
            return false;
    }
}

}  // namespace

bool made_by(guint32 event_time, guint32 cutoff) {
    return static_cast<gint32>(event_time - cutoff) <= 0;
}

BusyInputFilter::BusyInputFilter() {
    gdk_event_handler_set(&BusyInputFilter::on_event, this, nullptr);
    installed = this;
}

BusyInputFilter::~BusyInputFilter() {
    installed = nullptr;
    // What the toolkit set up in gtk_init.
    gdk_event_handler_set([](GdkEvent* event, gpointer /*unused*/) { gtk_main_do_event(event); }, nullptr,
                          nullptr);
    if (drained_source_ != 0) {
        g_source_remove(drained_source_);
    }
    if (clock_window_ != nullptr) {
        gdk_window_destroy(clock_window_);
    }
}

void BusyInputFilter::handler_ended() noexcept {
    cutoff_ = server_time();
    g_debug("event handler ended: input made until X time %u is dropped", *cutoff_);
    // The server's answer came after every event it had sent before, so all input made until now
    // is in the queue; once the loop has worked the queue off and falls idle, nothing older is left.
    if (drained_source_ == 0) {
        drained_source_ = g_idle_add_full(G_PRIORITY_LOW, &BusyInputFilter::on_queue_drained, this, nullptr);
    }
}

guint32 BusyInputFilter::server_time() {
    if (clock_window_ == nullptr) {
        // The clock is read by changing a property and waiting for the server's notice, which
        // carries its time: the window must ask for property notices.
        GdkWindowAttr attributes{};
        attributes.window_type = GDK_WINDOW_TEMP;
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.width = 1;
        attributes.height = 1;
        attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
        clock_window_ = gdk_window_new(nullptr, &attributes, 0);
    }
    return gdk_x11_get_server_time(clock_window_);
}

bool BusyInputFilter::drops(const GdkEvent* event) const {
    if (!cutoff_ || !is_press_or_release(event->type)) {
        return false;
    }
    const guint32 time = gdk_event_get_time(event);
    // An event without a time was made by a program, not typed or clicked while we were busy.
    return time != GDK_CURRENT_TIME && made_by(time, *cutoff_);
}

void BusyInputFilter::on_event(GdkEvent* event, gpointer filter) {
    if (static_cast<BusyInputFilter*>(filter)->drops(event)) {
        g_debug("input made while busy dropped: event type %d, time %u", event->type,
                gdk_event_get_time(event));
        return;
    }
    gtk_main_do_event(event);
}

gboolean BusyInputFilter::on_queue_drained(gpointer filter) {
    auto* self = static_cast<BusyInputFilter*>(filter);
    self->cutoff_.reset();
    self->drained_source_ = 0;
    return G_SOURCE_REMOVE;
}

void handler_ended() noexcept {
    if (installed != nullptr) {
        installed->handler_ended();
    }
}

}  // namespace vkf
