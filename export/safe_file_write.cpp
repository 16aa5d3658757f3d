#include "export/safe_file_write.h"

#include "base/file_descriptor.h"
#include "export/extended_attributes.h"
#include "export/file_replacing.h"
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

using namespace file_replacing;

// Room left in a file name for the temporary name's dot and suffix.
constexpr std::size_t temp_name_keep = NAME_MAX - 16;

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
