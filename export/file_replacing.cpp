#include "export/file_replacing.h"

#include "base/pipe_signal.h"
#include "export/link_chain.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vkf::file_replacing {
namespace {

// How long a pipe or device may take no bytes at all before the save is given up: a FIFO whose
// reader never reads must not freeze the window for good.
constexpr int stall_milliseconds = 5000;

}  // namespace

[[noreturn]] void throw_unable_to_create(const std::string& path, int error) {
    throw std::runtime_error("Unable to create file \"" + path + "\": " + std::strerror(error));
}

[[noreturn]] void throw_write_error() {
    throw std::runtime_error("Stream write error");
}

std::string folder_of(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string name_of(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The name the bytes go to: `path`, or the end of its chain when it is a symbolic link, so the
// link stays a link. A link pointing at nothing yields the name it points at, which is then
// created there, as opening the link for writing would have done.
std::string final_name(const std::string& path) {
    std::optional<std::string> name = end_of_links(path);
    if (!name) {
        throw_unable_to_create(path, ELOOP);
    }
    return *name;
}

// Takes every kind of lock another program may hold: flock, and a write lock over the whole file
// that conflicts with classic POSIX record locks (fcntl, lockf) and open-file locks alike.
void lock_whole_file(int fd, const std::string& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw_unable_to_create(path, errno);
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        // Some kernels answer a conflict with EACCES; the user reads the same story either way.
        throw_unable_to_create(path, errno == EACCES ? EAGAIN : errno);
    }
}

// Writes all of `bytes`, or throws when the file takes less (a full disk, an I/O error, a pipe
// whose reader has gone). A pipe or device opened non-blocking is waited for while it takes
// bytes, but not while it stalls.
void write_all(int fd, std::string_view bytes) {
    const PipeSignalBlocked pipe_signal;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        pollfd ready{fd, POLLOUT, 0};
        if (written < 0 && errno == EAGAIN && ::poll(&ready, 1, stall_milliseconds) > 0) {
            continue;
        }
        throw_write_error();
    }
}

void write_all_to_new_file(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || errno != EINTR) {
            throw_write_error();
        }
    }
}

namespace {

// Whether the disk reports room for what writing `size` bytes over the file adds to it: the bytes
// beyond what the file holds already, and the blocks that map them (an indirect block for every
// few hundred on ext2). Taken as there when the disk cannot tell.
bool disk_has_room(int fd, const struct stat& info, off_t size) {
    const off_t held = std::min(info.st_size, static_cast<off_t>(info.st_blocks) * 512);
    if (size <= held) {
        return true;
    }
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) != 0) {
        g_debug("the disk's free room is unknown: %s", g_strerror(errno));
        return true;
    }
    const auto block = static_cast<off_t>(disk.f_frsize > 0 ? disk.f_frsize : disk.f_bsize);
    if (block <= 0) {
        return true;
    }
    // One more block for the old file's last, partly used one, and a margin for the mapping.
    const off_t blocks = (size - held + block - 1) / block + 1;
    const off_t needed = blocks + blocks / 64 + 2;
    return static_cast<off_t>(disk.f_bavail) >= needed;
}

// Makes sure the whole list fits before a byte of the old one is written over: room is taken
// where the file system can promise it, and where it cannot (ext2 and others have no fallocate),
// the free room it reports must hold what the list adds.
void make_room(int fd, const struct stat& info, off_t size) {
    if (size == 0) {
        return;
    }
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
        return;
    }
    if (errno == ENOSPC || errno == EDQUOT || !disk_has_room(fd, info, size)) {
        throw_write_error();
    }
}

}  // namespace

// Overwrites the open file itself: for devices and pipes, for a file with other names that must
// see the new list, and where the old file cannot be replaced by a new one.
void write_in_place(int fd, const struct stat& info, std::string_view text) {
    if (!S_ISREG(info.st_mode)) {
        write_all(fd, text);
        return;
    }
    // A full disk fails the save before a byte of the old list is lost. Then the old bytes are
    // written over and what is left of them cut off.
    const auto size = static_cast<off_t>(text.size());
    make_room(fd, info, size);
    write_all(fd, text);
    if (::ftruncate(fd, size) != 0 || ::fsync(fd) != 0) {
        throw_write_error();
    }
}

// Keeps the owner and group where the process may set them, then the permission bits (a change
// of owner would drop set-id bits).
void copy_owner_and_mode(int fd, const struct stat& info) {
    if (::fchown(fd, info.st_uid, info.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
        g_debug("the saved file keeps its new owner and group: %s", g_strerror(errno));
    }
    if (::fchmod(fd, info.st_mode & 07777) != 0) {
        g_debug("the saved file keeps its new permissions: %s", g_strerror(errno));
    }
}

// True when `name` is the very file open as `fd`. Not so for a link under /proc that names an
// open pipe or a deleted file, nor when the file was swapped meanwhile.
bool names_open_file(const std::string& name, const struct stat& open_file) {
    struct stat named {};
    return ::stat(name.c_str(), &named) == 0 && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

}  // namespace vkf::file_replacing
