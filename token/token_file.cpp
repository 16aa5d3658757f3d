#include "token/token_file.h"

#include "base/file_descriptor.h"
#include "base/owner.h"
#include "base/text.h"

#include <glib.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkf {
namespace {

// A path as a shell would need it typed, so the suggested command can be pasted as it stands.
std::string shell_word(const std::string& path) {
    constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%";
    if (!path.empty() && path.find_first_not_of(plain) == std::string::npos) {
        return path;
    }
    const GCharPtr quoted(g_shell_quote(path.c_str()));
    return quoted.get();
}

// Tokens are a few hundred bytes at most; anything much larger is not one and is not read whole.
constexpr std::size_t max_token_file_size = 4096;

[[noreturn]] void throw_unreadable(const std::filesystem::path& path, int error) {
    throw std::runtime_error("Could not read the access token file " + path.string() + ": " +
                             g_strerror(error));
}

[[noreturn]] void throw_too_large(const std::filesystem::path& path) {
    throw std::runtime_error("The access token file " + path.string() +
                             " is too large to be an access token.");
}

// Reads up to the size limit; a file that grew past it since it was measured is refused too.
std::string read_all(int fd, const std::filesystem::path& path) {
    std::string content;
    char buffer[max_token_file_size + 1];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return content;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_unreadable(path, errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > max_token_file_size) {
            throw_too_large(path);
        }
    }
}

}  // namespace

std::optional<std::string> read_token_file(const std::filesystem::path& path) {
    // Without waiting: a FIFO under that name would otherwise block until some writer came.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        throw_unreadable(path, errno);
    }
    // The mode is checked on the open file itself, so it cannot change between check and read.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw_unreadable(path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("The access token file " + path.string() + " is not a regular file.");
    }
    // Any bit for group or others counts, writing included: whoever may change the token may swap
    // in their own.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // The command comes last so that it can be copied to the end of the line, and the line
        // ends in a shell comment with its own full stop, so that the full stop every message
        // gets never lands on the file's name.
        throw std::runtime_error("The access token file " + path.string() +
                                 " can be read by other users, so it is not used. Make it private with: "
                                 "chmod 600 " +
                                 shell_word(path.string()) + " # then search again.");
    }
    if (info.st_size > static_cast<off_t>(max_token_file_size)) {
        throw_too_large(path);
    }
    std::string token = trimmed(read_all(fd.get(), path));
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

}  // namespace vkf
