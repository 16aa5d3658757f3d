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

// The path, written before `kept` says it may be read; a handler reads it only then.
std::array<char, PATH_MAX> unfinished_path{};
std::atomic<bool> kept{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads it");

// Holds back every signal that can be held back while it lives.
class SignalsHeld {
  public:
    SignalsHeld() noexcept {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    SignalsHeld(SignalsHeld&&) = delete;
    SignalsHeld& operator=(SignalsHeld&&) = delete;

  private:
    sigset_t previous_{};
};

}  // namespace

int make_unfinished_file(char* path_template, int flags, int mode) noexcept {
    const SignalsHeld held;
    const int fd = g_mkstemp_full(path_template, flags, mode);
    const int error = errno;
    // Held until the file is closed: a later run tells a save under way from one killed outright
    // by this lock (abandoned_files.h). The file is new, so nobody else holds it.
    if (fd >= 0) {
        (void)::flock(fd, LOCK_EX | LOCK_NB);
    }
    const std::size_t length = std::strlen(path_template);
    // A name too long to keep could not have been made either.
    if (fd >= 0 && length < unfinished_path.size()) {
        kept.store(false);
        std::memcpy(unfinished_path.data(), path_template, length + 1);
        kept.store(true);
    }
    errno = error;
    return fd;
}

void forget_unfinished_file() noexcept {
    kept.store(false);
}

void remove_unfinished_file() noexcept {
    if (kept.load()) {
        ::unlink(unfinished_path.data());
    }
}

}  // namespace vkf
