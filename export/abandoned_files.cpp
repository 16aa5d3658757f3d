#include "export/abandoned_files.h"

#include "base/file_descriptor.h"
#include "export/safe_file_write.h"

#include <glib.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkf {

namespace {

// ".XXXXXX" that g_mkstemp fills with letters and digits.
constexpr std::size_t suffix_size = 7;

// The <name> of a hidden save ".<name>.XXXXXX", or nothing.
std::string_view saved_name_of(std::string_view hidden) {
    if (hidden.size() <= 1 + suffix_size || hidden.front() != '.' ||
        hidden[hidden.size() - suffix_size] != '.') {
        return {};
    }
    for (const char c : hidden.substr(hidden.size() - suffix_size + 1)) {
        if (!g_ascii_isalnum(c)) {
            return {};
        }
    }
    return hidden.substr(1, hidden.size() - 1 - suffix_size);
}

// Whether the file open as `fd` is one a save of ours left: a regular file of this user, long
// unwritten, that nobody holds. The lock taken stays until `fd` closes, after the file is gone.
bool left_behind(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    if (std::time(nullptr) - info.st_mtime <= abandoned_after_seconds) {
        return false;
    }
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Whether `name` in `folder` is still the file open as `fd`: not swapped since it was opened.
bool still_named(int folder, const char* name, int fd) {
    struct stat named {};
    struct stat open_file {};
    return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open_file) == 0 &&
           named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

struct DirCloser {
    void operator()(DIR* dir) const { (void)::closedir(dir); }
};

}  // namespace

void remove_abandoned_files(const std::string& folder,
                            const std::function<bool(std::string_view name)>& is_ours) {
    const FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.valid()) {
        return;
    }
    // A second descriptor for the listing, which closedir closes; the first stays for the *at calls.
    const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(::dup(folder_fd.get())));
    if (!listing) {
        return;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view saved = saved_name_of(entry->d_name);
        if (saved.empty() || !is_ours(saved)) {
            continue;
        }
        const FileDescriptor file(::openat(folder_fd.get(), entry->d_name,
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!file.valid() || !left_behind(file.get()) ||
            !still_named(folder_fd.get(), entry->d_name, file.get())) {
            continue;
        }
        if (::unlinkat(folder_fd.get(), entry->d_name, 0) == 0) {
            g_debug("removed %s/%s, which an earlier save left behind", folder.c_str(), entry->d_name);
        }
    }
}

void remove_abandoned_saves_of(const std::string& path) {
    const std::string name = saved_file_name(path);
    const auto slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    const std::string hidden = hidden_save_name(name.substr(slash == std::string::npos ? 0 : slash + 1));
    remove_abandoned_files(folder, [&hidden](std::string_view found) { return found == hidden; });
}

}  // namespace vkf
