#include "cli/export/id_input.h"

#include "base/file_descriptor.h"
#include "base/text.h"
#include "cli/member_id.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vkf {

namespace {

[[noreturn]] void cannot_read(const std::string& name, int error_number) {
    throw UsageError("Cannot read the ids from " + quoted(name, 200) + ": " + std::strerror(error_number));
}

// Gathers lines as bytes arrive and turns each into an id or nothing.
class IdLines {
  public:
    explicit IdLines(std::string name) : name_(std::move(name)) {}

    void take(std::string_view bytes) {
        total_ += bytes.size();
        if (total_ > max_id_list_bytes) {
            throw UsageError(name_ + ": more than " +
                             std::to_string(max_id_list_bytes / (std::size_t{1024} * 1024)) +
                             " MiB of input");
        }
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            pending_.append(bytes.substr(0, end));
            check_length();
            if (end == std::string_view::npos) {
                return;
            }
            finish_line();
            bytes.remove_prefix(end + 1);
        }
    }

    // The last line may lack its line feed.
    std::vector<std::string> finish() {
        if (!pending_.empty()) {
            finish_line();
        }
        return std::move(ids_);
    }

  private:
    void check_length() const {
        if (pending_.size() > max_id_line_bytes) {
            throw UsageError(where() + "the line is longer than " + std::to_string(max_id_line_bytes) +
                             " bytes");
        }
    }

    void finish_line() {
        // An editor may start the file with a byte-order mark; it is no part of the first id.
        constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
        if (line_number_ == 1 && pending_.starts_with(byte_order_mark)) {
            pending_.erase(0, byte_order_mark.size());
        }
        const std::string line = trimmed(pending_);
        pending_.clear();
        if (!line.empty() && line.front() != '#') {
            if (const auto problem = member_id_problem(line)) {
                throw UsageError(where() + *problem);
            }
            if (ids_.size() == max_listed_ids) {
                throw UsageError(name_ + ": more than " + std::to_string(max_listed_ids) + " ids");
            }
            ids_.push_back(line);
        }
        ++line_number_;
    }

    [[nodiscard]] std::string where() const { return name_ + ":" + std::to_string(line_number_) + ": "; }

    std::string name_;
    std::string pending_;
    std::vector<std::string> ids_;
    std::size_t line_number_ = 1;
    std::size_t total_ = 0;
};

}  // namespace

std::vector<std::string> read_id_list(int fd, const std::string& name) {
    IdLines lines(name);
    std::array<char, 65536> buffer{};
    while (true) {
        // Waiting here rather than in read() lets a descriptor opened without blocking (a FIFO whose
        // writer has not come yet) wait for its data instead of reading as empty.
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            cannot_read(name, errno);
        }
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            cannot_read(name, errno);
        }
        if (got == 0) {
            return lines.finish();
        }
        lines.take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

std::vector<std::string> read_id_list(const std::string& path) {
    if (path == "-") {
        return read_id_list(STDIN_FILENO, "standard input");
    }
    // Without O_NONBLOCK, opening a FIFO would wait here, before poll, for a writer.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        cannot_read(path, errno);
    }
    return read_id_list(file.get(), one_line(path));
}

}  // namespace vkf
