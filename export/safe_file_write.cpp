#include "export/safe_file_write.h"

#include "base/file_descriptor.h"
#include "base/owner.h"
#include "base/pipe_signal.h"
#include "export/extended_attributes.h"
#include "export/link_chain.h"
#include "export/unfinished_file.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vkf {
namespace {

// How long a pipe or device may take no bytes at all before the save is given up: a FIFO whose
// reader never reads must not freeze the window for good.
constexpr int stall_milliseconds = 5000;
// Room left in a file name for the temporary name's dot and suffix.
constexpr std::size_t temp_name_keep = NAME_MAX - 16;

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

// A new file beside the one it will replace, under a name no other file has; removed again
// unless it is put in place.
class TempFile {
  public:
    // The name is kept for a signal handler that ends the program meanwhile (unfinished_file.h).
    TempFile(const std::string& final_name, int mode)
        : path_(folder_of(final_name) + "/." + hidden_save_name(name_of(final_name)) + ".XXXXXX"),
          fd_(make_unfinished_file(path_.data(), O_WRONLY | O_CLOEXEC | O_NOCTTY, mode)),
          error_(fd_.valid() ? 0 : errno) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&&) = delete;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() { discard(); }

    // Zero when the file was made, else why it could not be.
    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] int fd() const { return fd_.get(); }

    // Writes everything to the disk and closes the file; a failure at any step is a write error.
    void write_and_flush(std::string_view text) {
        write_all(fd_.get(), text);
        flush_and_close();
    }

    void flush_and_close() {
        if (::fsync(fd_.get()) != 0 || !fd_.close()) {
            throw_write_error();
        }
    }

    // Gives the file its final name, replacing what had it, and makes the new name durable. Zero
    // when done, else why the name could not be taken.
    [[nodiscard]] int put_in_place(const std::string& final_name) {
        if (::rename(path_.c_str(), final_name.c_str()) != 0) {
            return errno;
        }
        finished_ = true;
        forget_unfinished_file();
        const FileDescriptor folder(
            ::open(folder_of(final_name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid() || ::fsync(folder.get()) != 0) {
            // The file is in place and whole; only the folder's entry may not be on the disk yet.
            g_debug("could not flush the folder of the saved file: %s", g_strerror(errno));
        }
        return 0;
    }

    // Removes the new file at once, giving its room back.
    void discard() {
        if (error_ == 0 && !finished_) {
            (void)fd_.close();
            ::unlink(path_.c_str());
            finished_ = true;
            forget_unfinished_file();
        }
    }

  private:
    std::string path_;
    FileDescriptor fd_;
    int error_;
    bool finished_ = false;
};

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

void replace_existing(const FileDescriptor& old, std::string_view text, const std::string& path) {
    struct stat info {};
    if (::fstat(old.get(), &info) != 0) {
        throw_unable_to_create(path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        write_in_place(old.get(), info, text);
        return;
    }
    // Held until the new file has taken the name, so no other program writes in between.
    lock_whole_file(old.get(), path);
    const std::string name = final_name(path);
    if (info.st_nlink > 1 || !names_open_file(name, info)) {
        write_in_place(old.get(), info, text);
        return;
    }
    // Private until its bytes are in: it takes the old file's permissions just before writing.
    TempFile temp(name, 0600);
    if (temp.error() == EACCES || temp.error() == EPERM) {
        // A folder we may not add to, holding a file we may write: writing in place is the one way.
        write_in_place(old.get(), info, text);
        return;
    }
    if (temp.error() != 0) {
        throw_unable_to_create(path, temp.error());
    }
    // Who may read the list stays as it was: the old file's ACLs and attributes go to the new
    // one before anything else, or, where they cannot, the old file itself takes the list.
    if (!copy_extended_attributes(old.get(), temp.fd())) {
        temp.discard();
        write_in_place(old.get(), info, text);
        return;
    }
    copy_owner_and_mode(temp.fd(), info);
    temp.write_and_flush(text);
    const int error = temp.put_in_place(name);
    if (error == EPERM || error == EBUSY) {
        // Another user's file in a sticky folder such as /tmp, or a file mounted over its name: the
        // name cannot be given to a new file, but the file itself may still be written.
        temp.discard();
        write_in_place(old.get(), info, text);
    } else if (error != 0) {
        throw_unable_to_create(path, error);
    }
}

void create_new(std::string_view text, const std::string& path) {
    // Made with 0666, the kernel takes the umask (or a folder's default ACL) off, as for any new file.
    const std::string name = final_name(path);
    TempFile temp(name, 0666);
    if (temp.error() != 0) {
        throw_unable_to_create(path, temp.error());
    }
    temp.write_and_flush(text);
    if (const int error = temp.put_in_place(name); error != 0) {
        throw_unable_to_create(path, error);
    }
}

}  // namespace

std::string saved_file_name(const std::string& path) {
    return final_name(path);
}

std::string hidden_save_name(const std::string& name) {
    return name.substr(0, temp_name_keep);
}

struct GrowingFile::Parts {
    FileDescriptor old{-1};  // the file replaced, locked while it lives; or the device written to
    std::string name;        // the name the new file takes
    std::unique_ptr<TempFile> temp;
};

GrowingFile::GrowingFile(const std::string& path) : parts_(std::make_unique<Parts>()) {
    parts_->old = FileDescriptor(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!parts_->old.valid()) {
        if (errno != ENOENT) {
            throw_unable_to_create(path, errno);
        }
    } else if (::fstat(parts_->old.get(), &info) != 0) {
        throw_unable_to_create(path, errno);
    } else if (!S_ISREG(info.st_mode)) {
        return;  // written as the pieces come
    } else {
        lock_whole_file(parts_->old.get(), path);
    }
    parts_->name = final_name(path);
    const bool replacing = parts_->old.valid();
    parts_->temp = std::make_unique<TempFile>(parts_->name, replacing ? 0600 : 0666);
    if (parts_->temp->error() != 0) {
        const int error = parts_->temp->error();
        parts_->temp.reset();
        throw_unable_to_create(path, error);
    }
    if (replacing) {
        if (!copy_extended_attributes(parts_->old.get(), parts_->temp->fd())) {
            parts_->temp.reset();
            throw_unable_to_create(path, ENOTSUP);
        }
        copy_owner_and_mode(parts_->temp->fd(), info);
    }
}

GrowingFile::~GrowingFile() = default;

void GrowingFile::append(std::string_view text) {
    write_all(parts_->temp ? parts_->temp->fd() : parts_->old.get(), text);
}

void GrowingFile::commit() {
    if (!parts_->temp) {
        return;
    }
    parts_->temp->flush_and_close();
    if (const int error = parts_->temp->put_in_place(parts_->name); error != 0) {
        throw_unable_to_create(parts_->name, error);
    }
}

void write_file_safely(const std::string& path, std::string_view text) {
    // Opened the way the kernel follows links, and without waiting: a FIFO without a reader fails
    // at once instead of blocking until one comes.
    const FileDescriptor old(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (old.valid()) {
        replace_existing(old, text, path);
    } else if (errno == ENOENT) {
        create_new(text, path);
    } else {
        throw_unable_to_create(path, errno);
    }
}

}  // namespace vkf
