#include "history/history_file.h"

#include "base/file_descriptor.h"
#include "base/owner.h"
#include "history/history_schema.h"
#include "history/postgres_database.h"
#include "history/sqlite_database.h"

#include <glib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkf {

namespace {

// The first 100 bytes of an SQLite file: its name, then fields; the application id is a big-endian
// 32-bit number at byte 68.
constexpr std::size_t header_size = 100;
constexpr std::string_view sqlite_magic{"SQLite format 3\0", 16};
constexpr std::size_t application_id_at = 68;

constexpr int private_folder_mode = 0700;
constexpr mode_t private_file_mode = 0600;

[[noreturn]] void not_a_history(const std::string& path, const std::string& why) {
    throw DatabaseError("\"" + path + "\" is not a vkfriends history: " + why + ".");
}

std::string errno_text(int error) {
    return std::strerror(error);
}

// Reads up to `buffer.size()` bytes from the start; a file shorter than that gives fewer.
std::size_t read_start(int fd, std::array<unsigned char, header_size>& buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? SIZE_MAX : got;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

enum class Found { empty, history };

// Looks at the file's first bytes without SQLite, which could change a database that is not ours
// (a journal it finds beside it is played back, a write-ahead log folded in). Opened without
// waiting, so a FIFO under the name cannot hang the program.
Found check_header(const std::string& path) {
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        throw DatabaseError("Cannot open the history \"" + path + "\": " + errno_text(errno) + ".");
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        throw DatabaseError("Cannot open the history \"" + path + "\": " + errno_text(errno) + ".");
    }
    if (!S_ISREG(status.st_mode)) {
        not_a_history(path, "it is not a regular file");
    }
    if (status.st_size == 0) {
        return Found::empty;
    }
    std::array<unsigned char, header_size> header{};
    const std::size_t got = read_start(fd.get(), header);
    if (got == SIZE_MAX) {
        throw DatabaseError("Cannot read the history \"" + path + "\": " + errno_text(errno) + ".");
    }
    if (got < header.size() || std::memcmp(header.data(), sqlite_magic.data(), sqlite_magic.size()) != 0) {
        not_a_history(path, "it is not an SQLite database");
    }
    std::uint32_t application_id = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        application_id = (application_id << 8U) | header.at(application_id_at + i);
    }
    if (application_id != static_cast<std::uint32_t>(history_application_id)) {
        not_a_history(path, "it is another program's SQLite database");
    }
    return Found::history;
}

void make_folder(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        return;
    }
    if (g_mkdir_with_parents(folder.c_str(), private_folder_mode) != 0) {
        throw DatabaseError("Unable to create folder \"" + folder.string() + "\": " + errno_text(errno) +
                            ".");
    }
}

// A new file is made here, private, before SQLite opens it: SQLite would make it readable by all.
// Its journal and write-ahead log take the same permissions from it.
void make_file(const std::string& path) {
    const FileDescriptor fd(open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, private_file_mode));
    if (!fd.valid() && errno != EEXIST) {
        throw DatabaseError("Unable to create file \"" + path + "\": " + errno_text(errno) + ".");
    }
}

// A file SQLite may only read would fail at the first list's write, after requests went out; a
// history the run cannot write is refused before anything is sent.
void check_writable(const std::string& path) {
    const FileDescriptor fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        throw DatabaseError("Cannot write the history \"" + path + "\": " + errno_text(errno) + ".");
    }
}

std::string failure_prefix(const std::string& path) {
    return "The history \"" + path + "\" could not be used";
}

bool may_write(const std::string& path) {
    return access(path.c_str(), W_OK) == 0;
}

// Why a user who may not write the history cannot read it, when it is for want of its log: the
// first of the two files that is missing, or that this user may not read.
std::optional<std::string> log_wanted(const std::string& path) {
    if (may_write(path)) {
        return std::nullopt;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string file = path + suffix;
        if (access(file.c_str(), R_OK) != 0) {
            const bool missing = errno == ENOENT;
            return "this user may only read it, and its write-ahead log \"" + file + "\" " +
                   (missing ? "is missing" : "may not be read by this user") +
                   "; see \"A history shared with other users\" in TROUBLESHOOTING.";
        }
    }
    return std::nullopt;
}

}  // namespace

std::string default_history_path() {
    const GCharPtr path(g_build_filename(g_get_user_data_dir(), "vkfriends", "history.sqlite", nullptr));
    return path.get();
}

bool is_database_address(std::string_view history) {
    return history.starts_with("postgresql://") || history.starts_with("postgres://");
}

std::unique_ptr<Database> open_history_for_recording(const std::string& path) {
    if (is_database_address(path)) {
        return open_postgres_for_recording(path);
    }
    make_folder(path);
    make_file(path);
    (void)check_header(path);
    check_writable(path);
    auto db = std::make_unique<SqliteDatabase>(path, SQLITE_OPEN_READWRITE, history_busy_wait,
                                               failure_prefix(path));
    if (db->read_only()) {
        throw DatabaseError("Cannot write the history \"" + path + "\".");
    }
    db->check_foreign_keys();
    bring_up_to_date(*db);
    db->use_write_ahead_log();
    return db;
}

std::unique_ptr<Database> open_history_for_reading(const std::string& path) {
    if (is_database_address(path)) {
        return open_postgres_for_reading(path);
    }
    if (check_header(path) == Found::empty) {
        not_a_history(path, "it is empty");
    }
    // A connection that may write removes the log and its index as the last one out; one that may
    // only read leaves them beside the file. So when the file has no log beside it, it is opened
    // for writing and kept from writing, and leaves the folder as it found it. A log that is there
    // may be another run's, and is left to it.
    std::error_code error;
    const bool log_beside = std::filesystem::exists(path + "-wal", error) || error;
    const std::string failure = "The history \"" + path + "\" could not be read";
    auto db = std::make_unique<SqliteDatabase>(
        path, log_beside || !may_write(path) ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE,
        history_busy_wait, failure);
    try {
        prepare_for_reading(*db);
    } catch (const DatabaseError&) {
        if (const std::optional<std::string> why = log_wanted(path)) {
            throw DatabaseError(failure + ": " + *why);
        }
        throw;
    }
    db->keep_from_writing();
    // A reading command asks several questions, a copy reads table after table: while a run records
    // into the history, every answer must come from one state. The write-ahead log keeps the state a
    // read transaction began with until it ends: one transaction, as long as the connection.
    db->exec("BEGIN");
    return db;
}

}  // namespace vkf
