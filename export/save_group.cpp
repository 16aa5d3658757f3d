#include "export/save_group.h"

#include "base/file_descriptor.h"
#include "export/extended_attributes.h"
#include "export/file_replacing.h"
#include "export/unfinished_file.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkf {

using namespace file_replacing;

static_assert(
    2 * save_group_most < unfinished_files_kept,
    "a group is put in place while the next one is written, and the window's save keeps a name too");

namespace {

// Whether the sticky folder of `name` keeps its file's name from going to a new file: the file
// and the folder are another user's (root may rename anything).
bool sticky_keeps_name(const std::string& name, const struct stat& file) {
    struct stat folder {};
    if (::stat(folder_of(name).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) {
        return false;
    }
    const uid_t me = ::geteuid();
    return me != 0 && file.st_uid != me && folder.st_uid != me;
}

}  // namespace

GroupFlushes disk_flushes() {
    return {[](int fd) { return ::syncfs(fd); }, [](int fd) { return ::fsync(fd); }};
}

struct SaveGroup::Pending {
    std::string key;
    std::string name;                // the name the file takes
    FileDescriptor old{-1};          // the file replaced, locked until the new one has its name
    std::unique_ptr<TempFile> temp;  // none when the list was written in place
    // Opened before the writes, so its flush sees their errors; shared by the group's lists of a folder.
    std::shared_ptr<const FileDescriptor> folder;
};

SaveGroup::SaveGroup(GroupFlushes flushes) : flushes_(std::move(flushes)) {}

SaveGroup::~SaveGroup() = default;

// The folder's descriptor the group's lists in it share, opened at the first of them.
std::shared_ptr<const FileDescriptor> SaveGroup::open_folder(const std::string& folder) {
    std::shared_ptr<const FileDescriptor>& open = folders_[folder];
    if (!open || !open->valid()) {
        open = std::make_shared<const FileDescriptor>(
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return open;
}

std::size_t SaveGroup::size() const {
    return pending_.size();
}

void SaveGroup::add(const std::string& key, const std::string& path, std::string_view text) {
    auto member = std::make_unique<Pending>();
    member->key = key;
    member->old = FileDescriptor(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!member->old.valid() && errno != ENOENT) {
        throw_unable_to_create(path, errno);
    }
    if (member->old.valid()) {
        if (::fstat(member->old.get(), &info) != 0) {
            throw_unable_to_create(path, errno);
        }
        if (S_ISREG(info.st_mode)) {
            lock_whole_file(member->old.get(), path);
        }
    }
    const bool replacing = member->old.valid();
    if (replacing) {
        member->name = S_ISREG(info.st_mode) ? final_name(path) : path;
        // Where write_file_safely writes in place, so does the group, at once.
        if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || !names_open_file(member->name, info) ||
            sticky_keeps_name(member->name, info)) {
            write_in_place(member->old.get(), info, text);
            pending_.push_back(std::move(member));
            return;
        }
    } else {
        member->name = final_name(path);
    }
    member->folder = open_folder(folder_of(member->name));
    member->temp = std::make_unique<TempFile>(member->name, replacing ? 0600 : 0666);
    if (const int error = member->temp->error(); error != 0) {
        member->temp.reset();
        if (!replacing || (error != EACCES && error != EPERM)) {
            throw_unable_to_create(path, error);
        }
        write_in_place(member->old.get(), info, text);
        pending_.push_back(std::move(member));
        return;
    }
    if (replacing) {
        if (!copy_extended_attributes(member->old.get(), member->temp->fd())) {
            member->temp.reset();
            write_in_place(member->old.get(), info, text);
            pending_.push_back(std::move(member));
            return;
        }
        copy_owner_and_mode(member->temp->fd(), info);
    }
    // The bytes go to the disk with the group's flush: the kernel then writes the files together,
    // where starting each one's write-back here cost a round to the device for every list.
    write_all_to_new_file(member->temp->fd(), text);
    if (!member->folder->valid()) {
        throw_unable_to_create(path, errno);
    }
    pending_.push_back(std::move(member));
}

std::vector<GroupMember> SaveGroup::put_in_place() {
    std::vector<std::unique_ptr<Pending>> group;
    group.swap(pending_);
    folders_.clear();
    std::vector<GroupMember> ended;
    ended.reserve(group.size());
    // One flush of the data for each file system the group writes to (one, nearly always).
    std::set<const FileDescriptor*> folders_seen;
    std::set<dev_t> flushed;
    bool data_failed = false;
    for (const auto& member : group) {
        struct stat folder {};
        if (!member->temp || data_failed || !folders_seen.insert(member->folder.get()).second ||
            ::fstat(member->folder->get(), &folder) != 0 || flushed.contains(folder.st_dev)) {
            continue;
        }
        flushed.insert(folder.st_dev);
        if (flushes_.data(member->folder->get()) != 0) {
            data_failed = true;
        }
    }
    std::set<std::string> folders;
    for (const auto& member : group) {
        GroupMember& end = ended.emplace_back(GroupMember{member->key, std::nullopt});
        if (!member->temp) {
            continue;  // written in place already
        }
        try {
            if (data_failed) {
                throw_write_error();
            }
            member->temp->close_flushed();
            if (const int error = member->temp->rename_to(member->name); error != 0) {
                throw_unable_to_create(member->name, error);
            }
            folders.insert(folder_of(member->name));
        } catch (const std::exception& error) {
            member->temp->discard();
            end.failure = error.what();
        }
        member->old = FileDescriptor(-1);  // the lock goes once the name is taken
    }
    for (const std::string& folder : folders) {
        const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid() || flushes_.folder(fd.get()) != 0) {
            // The files are in place and whole; only the folder's entries may not be on the disk yet.
            g_debug("could not flush the folder of the saved files: %s", g_strerror(errno));
        }
    }
    return ended;
}

}  // namespace vkf
