#pragma once
// The parts a safe save is made of, shared by the save of one file (safe_file_write.h) and the save
// of a group of files put in place together (save_group.h).
#include "base/file_descriptor.h"
#include "export/safe_file_write.h"
#include "export/unfinished_file.h"

#include <glib.h>

#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

namespace vkf::file_replacing {

[[noreturn]] void throw_unable_to_create(const std::string& path, int error);
[[noreturn]] void throw_write_error();

std::string folder_of(const std::string& file);
std::string name_of(const std::string& file);

// The name the bytes go to: `path`, or the end of its chain when it is a symbolic link, so the
// link stays a link. A link pointing at nothing yields the name it points at.
std::string final_name(const std::string& path);

// Takes every kind of lock another program may hold (flock, record locks, open-file locks);
// throws "Unable to create file" when one is held.
void lock_whole_file(int fd, const std::string& path);

// Writes all of `bytes`, or throws "Stream write error" when the file takes less.
void write_all(int fd, std::string_view bytes);

// The same, into a new file of the save's own: a regular file never raises SIGPIPE nor makes a
// writer wait, so none of write_all's care for pipes is needed.
void write_all_to_new_file(int fd, std::string_view bytes);

// Overwrites the open file itself, making sure first that a full disk leaves the old list whole.
void write_in_place(int fd, const struct stat& info, std::string_view text);

// Keeps the owner and group where the process may set them, then the permission bits.
void copy_owner_and_mode(int fd, const struct stat& info);

// True when `name` is the very file open as `fd`.
bool names_open_file(const std::string& name, const struct stat& open_file);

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
    [[nodiscard]] const std::string& path() const { return path_; }

    // Writes everything to the disk and closes the file; a failure at any step is a write error.
    void write_and_flush(std::string_view text) {
        write_all_to_new_file(fd_.get(), text);
        flush_and_close();
    }

    // Closes the file whose data a flush of its whole file system has put on the disk.
    void close_flushed() {
        if (!fd_.close()) {
            throw_write_error();
        }
    }

    void flush_and_close() {
        if (::fsync(fd_.get()) != 0 || !fd_.close()) {
            throw_write_error();
        }
    }

    // Gives the file its final name, replacing what had it, and makes the new name durable. Zero
    // when done, else why the name could not be taken.
    [[nodiscard]] int put_in_place(const std::string& final_name) {
        if (const int error = rename_to(final_name); error != 0) {
            return error;
        }
        const FileDescriptor folder(
            ::open(folder_of(final_name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid() || ::fsync(folder.get()) != 0) {
            // The file is in place and whole; only the folder's entry may not be on the disk yet.
            g_debug("could not flush the folder of the saved file: %s", g_strerror(errno));
        }
        return 0;
    }

    // Gives the file its final name, replacing what had it; the folder is left to be flushed.
    [[nodiscard]] int rename_to(const std::string& final_name) {
        if (::rename(path_.c_str(), final_name.c_str()) != 0) {
            return errno;
        }
        finished_ = true;
        forget_unfinished_file(path_.c_str());
        return 0;
    }

    // Removes the new file at once, giving its room back.
    void discard() {
        if (error_ == 0 && !finished_) {
            (void)fd_.close();
            ::unlink(path_.c_str());
            finished_ = true;
            forget_unfinished_file(path_.c_str());
        }
    }

  private:
    std::string path_;
    FileDescriptor fd_;
    int error_;
    bool finished_ = false;
};

}  // namespace vkf::file_replacing
