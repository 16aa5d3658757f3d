#include "export/friend_list_file.h"

#include "base/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkf {
namespace {

[[noreturn]] void throw_unable_to_create(const std::string& path, int error) {
    throw std::runtime_error("Unable to create file \"" + path + "\": " + std::strerror(error));
}

FileDescriptor open_locked_and_emptied(const std::string& path) {
    // No O_TRUNC: emptying waits until we know no one else holds the file locked.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd.valid()) {
        throw_unable_to_create(path, errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        throw_unable_to_create(path, errno);
    }
    // Only a regular file has contents to drop; a device such as /dev/null takes the bytes as they come.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0)) {
        throw_unable_to_create(path, errno);
    }
    return fd;
}

// Writes all of `bytes`, or throws when the device takes less (a full disk, an I/O error).
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw std::runtime_error("Stream write error");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void write_friend_list_file(const std::string& path, std::string_view text) {
    const FileDescriptor fd = open_locked_and_emptied(path);
    write_all(fd.get(), text);
}

}  // namespace vkf
