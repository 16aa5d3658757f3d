#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace vkf {

// The log domain of the program's own diagnostic messages.
inline constexpr const char* kLogDomain = "vkfriends";

// While alive, every GLib log message of every domain, debug level included, goes to one file
// instead of the terminal. Only one may exist per run: GLib's log writer can be set only once.
class DebugLog {
  public:
    // Creates or empties `path`; throws when it cannot be opened.
    explicit DebugLog(const std::string& path);
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;
    DebugLog(DebugLog&&) = delete;
    DebugLog& operator=(DebugLog&&) = delete;
    ~DebugLog();

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { (void)std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace vkf
