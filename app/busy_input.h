#pragma once

#include <gdk/gdk.h>

#include <optional>

namespace vkf {

// While an event handler runs, the window does not react (a search waits for its reply right
// there), but the user's key and mouse-button presses still queue up. Replayed afterwards they would
// start the next search at once, or answer the error dialog before anyone has read it. So the
// presses (and their releases, double and triple clicks, wheel turns) made up to the moment a
// handler ends are dropped; everything else (drawing, moving, resizing, focus, pointer motion)
// is handled as ever. One filter exists per application; it sees every event while it lives.
class BusyInputFilter {
  public:
    BusyInputFilter();
    BusyInputFilter(const BusyInputFilter&) = delete;
    BusyInputFilter& operator=(const BusyInputFilter&) = delete;
    BusyInputFilter(BusyInputFilter&&) = delete;
    BusyInputFilter& operator=(BusyInputFilter&&) = delete;
    ~BusyInputFilter();

    // Marks the end of a handler: input made until now that still waits in the queue is dropped.
    void handler_ended() noexcept;

  private:
    static void on_event(GdkEvent* event, gpointer filter);
    static gboolean on_queue_drained(gpointer filter);
    [[nodiscard]] bool drops(const GdkEvent* event) const;
    guint32 server_time();

    // Never shown: only asked for the X server's clock.
    GdkWindow* clock_window_ = nullptr;
    // Input stamped up to this time is dropped, until the queue has been worked off.
    std::optional<guint32> cutoff_;
    guint drained_source_ = 0;
};

// True when an event stamped `event_time` was made no later than `cutoff`. X times count
// milliseconds in 32 bits and wrap around every 49.7 days, so the two are compared by their
// distance, not by their size.
bool made_by(guint32 event_time, guint32 cutoff);

// Called by the signal trampoline as each handler ends, before an error it raised is shown;
// nothing happens without an application.
void handler_ended() noexcept;

}  // namespace vkf
