#include "export/unfinished_file.h"

#include <glib/gstdio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace vkf {
namespace {

// A kept path, written before `kept` says it may be read; a handler reads it only then.
struct KeptName {
    std::array<char, PATH_MAX> path{};
    std::atomic<bool> kept{false};
};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads it");

// Static, so a handler never waits for memory; the pages of unused slots are never touched.
std::array<KeptName, unfinished_files_kept> kept_names{};

// Whether this thread holds back every signal for good.
thread_local bool signals_held_for_good = false;

// Holds back every signal that can be held back while it lives, where the thread does not already.
class SignalsHeld {
  public:
    SignalsHeld() noexcept {
        if (signals_held_for_good) {
            return;
        }
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
        restore_ = true;
    }
    ~SignalsHeld() {
        if (restore_) {
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    SignalsHeld(SignalsHeld&&) = delete;
    SignalsHeld& operator=(SignalsHeld&&) = delete;

  private:
    sigset_t previous_{};
    bool restore_ = false;
};

KeptName* free_slot() noexcept {
    for (KeptName& slot : kept_names) {
        if (!slot.kept.load()) {
            return &slot;
        }
    }
    return nullptr;
}

}  // namespace

void signals_held_on_this_thread() noexcept {
    signals_held_for_good = true;
}

int make_unfinished_file(char* path_template, int flags, int mode) noexcept {
    const SignalsHeld held;
    KeptName* slot = free_slot();
    // A name too long to keep could not be made either.
    if (slot == nullptr || std::strlen(path_template) >= slot->path.size()) {
        errno = slot == nullptr ? EMFILE : ENAMETOOLONG;
        return -1;
    }
    const int fd = g_mkstemp_full(path_template, flags, mode);
    const int error = errno;
    // Held until the file is closed: a later run tells a save under way from one killed outright
    // by this lock (abandoned_files.h). The file is new, so nobody else holds it.
    if (fd >= 0) {
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        std::memcpy(slot->path.data(), path_template, std::strlen(path_template) + 1);
        slot->kept.store(true);
    }
    errno = error;
    return fd;
}

void forget_unfinished_file(const char* path) noexcept {
    for (KeptName& slot : kept_names) {
        if (slot.kept.load() && std::strcmp(slot.path.data(), path) == 0) {
            slot.kept.store(false);
            return;
        }
    }
}

void remove_unfinished_files() noexcept {
    for (KeptName& slot : kept_names) {
        if (slot.kept.load()) {
            ::unlink(slot.path.data());
        }
    }
}

}  // namespace vkf
