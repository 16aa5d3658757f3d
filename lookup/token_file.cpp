/*
 * Turns a token file into a trimmed string, or into nothing when there is no token to give.
 * read_token_file opens the path once and questions that one descriptor with fstat before read_all
 * takes a byte, so the file's kind and permission bits are settled before its content is used.
 * UniqueFd closes the descriptor on every way out, the throws included. A system call that fails
 * for another reason than an absent file or an interrupted read ends in throw_unreadable, which
 * words the system's error.
 */
#include "lookup/token_file.h"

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

// Owns one open descriptor.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    // The source is left holding -1, which the destructor skips, so a descriptor that has moved is
    // closed once.
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};

// A path as a shell would need it typed, so the suggested command can be pasted as it stands.
std::string shell_word(const std::string& path) {
    constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%";
    if (!path.empty() && path.find_first_not_of(plain) == std::string::npos) {
        return path;
    }
    // An empty path comes here too and is quoted as a pair of quotes. GLib allocates the result,
    // so it must go back through g_free and not through delete.
    const std::unique_ptr<gchar, GFreeDeleter> quoted(g_shell_quote(path.c_str()));
    return quoted.get();
}

[[noreturn]] void throw_unreadable(const std::filesystem::path& path, int error) {
    throw std::runtime_error("Could not read the access token file " + path.string() + ": " +
                             g_strerror(error));
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(blanks);
    // For "  ab\n" first is 2 and last is 3, so 3 - 2 + 1 = 2 characters are kept.
    return std::string(text.substr(first, last - first + 1));
}

std::string read_all(int fd, const std::filesystem::path& path) {
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return content;
        }
        if (n < 0) {
            // A signal broke in before any byte arrived, so asking again loses nothing.
            if (errno == EINTR) {
                continue;
            }
            throw_unreadable(path, errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> read_token_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // No such file, or a parent in the path that is not a directory, counts as having no
        // token; a refusal such as EACCES still throws.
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
    // A directory can be opened read-only as well, so the open alone does not prove there is a
    // file to read.
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("The access token file " + path.string() + " is not a regular file.");
    }
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        throw std::runtime_error("The access token file " + path.string() +
                                 " can be read by other users, so it is not used. Make it private with: "
                                 "chmod 600 " +
                                 shell_word(path.string()));
    }
    std::string token = trimmed(read_all(fd.get(), path));
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

}  // namespace vkf
