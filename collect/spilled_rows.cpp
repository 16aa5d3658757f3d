/*
 * Appends pieces of text to one temporary file and reads them back by offset and size. The file is
 * opened by the first keep, and end_ marks where the next piece goes. Pieces may be given back in
 * any order, since positioned reads and writes share no file position; space is reclaimed only
 * when none is left.
 */
#include "collect/spilled_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vkf {

namespace {

// Rows are read back in parts of this size, so giving back a long list holds no copy of it.
constexpr std::size_t part_size = std::size_t{1} << 20;

[[noreturn]] void throw_failure(const char* what, int error) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

std::string folder_or_default(const std::string& folder) {
    if (!folder.empty()) {
        return folder;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace

void SpilledRows::open() {
    const std::string folder = folder_or_default(folder_);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A kernel that does not know O_TMPFILE sees a directory opened for writing and answers
    // EISDIR.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = folder + "/.vkfriends-rows.XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(name.c_str());
        }
    }
    if (fd < 0) {
        throw_failure("Could not set rows aside in a temporary file", errno);
    }
    file_ = FileDescriptor(fd);
}

SpilledRows::Piece SpilledRows::keep(std::string_view rows) {
    if (!file_.valid()) {
        open();
    }
    // Keeping 100 bytes and then 50 in an empty file gives pieces {0, 100} and {100, 50}, with
    // end_ at 150.
    const Piece piece{end_, rows.size()};
    std::uint64_t at = end_;
    while (!rows.empty()) {
        const ssize_t written = ::pwrite(file_.get(), rows.data(), rows.size(), static_cast<off_t>(at));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw_failure("Could not set rows aside in a temporary file", written < 0 ? errno : ENOSPC);
        }
        rows.remove_prefix(static_cast<std::size_t>(written));
        at += static_cast<std::uint64_t>(written);
    }
    // Moved only after the whole piece is written, so what a failed keep wrote is overwritten by
    // the next one.
    end_ = at;
    ++pieces_;
    return piece;
}

void SpilledRows::give_back(Piece piece, const std::function<void(std::string_view)>& write) {
    std::vector<char> part(std::min(piece.size, part_size));
    while (piece.size > 0) {
        const std::size_t wanted = std::min(piece.size, part.size());
        const ssize_t got = ::pread(file_.get(), part.data(), wanted, static_cast<off_t>(piece.offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Reaching the file's end before the piece is complete sets no errno, so it is told as
        // EIO.
        if (got <= 0) {
            throw_failure("Could not read back rows set aside in a temporary file", got < 0 ? errno : EIO);
        }
        write(std::string_view(part.data(), static_cast<std::size_t>(got)));
        piece.offset += static_cast<std::uint64_t>(got);
        piece.size -= static_cast<std::size_t>(got);
    }
    // end_ returns to 0 only if the truncation worked; otherwise later pieces go on after the old
    // ones, which costs space but keeps offsets right.
    if (--pieces_ == 0) {
        // Nothing waits any more: the disk space goes back.
        if (::ftruncate(file_.get(), 0) == 0) {
            end_ = 0;
        }
    }
}

}  // namespace vkf
