#pragma once

#include "base/owner.h"

#include <cstdio>
#include <string>

namespace vkf {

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
    static void close(std::FILE* file) noexcept { (void)std::fclose(file); }
    Owner<std::FILE, &close> file_;
};

}  // namespace vkf
