#include "export/extended_attributes.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <sys/xattr.h>

namespace vkf {
namespace {

// Tries again this often when a list or value grows between asking its size and reading it.
constexpr int size_changes = 3;

using Names = std::vector<std::string>;

// Reads what `read` gives (a list of names or a value) into a buffer of the size it asks for.
// Nothing when it cannot be read, and `error` tells why.
template <typename Read>
std::optional<std::string> read_sized(const Read& read, int& error) {
    for (int attempt = 0; attempt < size_changes; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size >= 0) {
            std::string bytes(static_cast<std::size_t>(size), '\0');
            const ssize_t got = size == 0 ? 0 : read(bytes.data(), bytes.size());
            if (got >= 0) {
                bytes.resize(static_cast<std::size_t>(got));
                return bytes;
            }
        }
        error = errno;
        if (error != ERANGE) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The attribute names of the open file; none where the file system keeps no attributes.
std::optional<Names> names_of(int fd) {
    int error = 0;
    const std::optional<std::string> list =
        read_sized([fd](char* buffer, std::size_t size) { return ::flistxattr(fd, buffer, size); }, error);
    if (!list) {
        return error == ENOTSUP ? std::optional<Names>(Names{}) : std::nullopt;
    }
    Names names;
    for (std::size_t start = 0; start < list->size();) {
        const std::size_t end = std::min(list->find('\0', start), list->size());
        names.push_back(list->substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::optional<std::string> value_of(int fd, const std::string& name, int& error) {
    return read_sized(
        [fd, &name](char* buffer, std::size_t size) { return ::fgetxattr(fd, name.c_str(), buffer, size); },
        error);
}

// What a new file may have gained that the old one never had: the user's own attributes and the
// access ACL inherited from the folder.
bool is_taken_away_when_missing(std::string_view name) {
    return name.starts_with("user.") || name == "system.posix_acl_access";
}

}  // namespace

bool copy_extended_attributes(int from, int to) {
    const std::optional<Names> wanted = names_of(from);
    const std::optional<Names> present = names_of(to);
    if (!wanted || !present) {
        return false;
    }
    for (const std::string& name : *wanted) {
        int error = 0;
        const std::optional<std::string> value = value_of(from, name, error);
        if (!value) {
            if (error == ENODATA) {
                continue;  // taken away since it was listed
            }
            return false;
        }
        // Only what differs is set: a label the system already gave the new file stays untouched.
        if (value_of(to, name, error) == value) {
            continue;
        }
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
            return false;
        }
    }
    // Whatever the new file got on its own that the old one lacks goes, or the copy has failed.
    return std::ranges::all_of(*present, [&](const std::string& name) {
        return !is_taken_away_when_missing(name) || std::ranges::find(*wanted, name) != wanted->end() ||
               ::fremovexattr(to, name.c_str()) == 0 || errno == ENODATA;
    });
}

}  // namespace vkf
