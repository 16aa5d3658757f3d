#include "base/standard_descriptors.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vkf {
namespace {

constexpr int standard_count = 3;
std::array<bool, standard_count> closed{};

}  // namespace

void reopen_closed_standard_descriptors() noexcept {
    for (int fd = 0; fd < standard_count; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        closed.at(static_cast<std::size_t>(fd)) = true;
        // The lowest free number is the one just found closed, the ones below it being open.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool closed_at_start(int fd) noexcept {
    return fd >= 0 && fd < standard_count && closed.at(static_cast<std::size_t>(fd));
}

}  // namespace vkf
