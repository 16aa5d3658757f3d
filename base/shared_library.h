#pragma once
// A library opened at run time (OpenSSL's libssl, libsecret): opened by name, its functions looked up into
// typed pointers. Both are opened late because linking them outright costs every start-up time and
// memory for a lookup that may never happen.
#include <memory>
#include <string>

namespace vkf {

class SharedLibrary {
  public:
    // Opens `file_name`; `keep_loaded` leaves it mapped after close (for libraries that register
    // GObject types, which cannot be unloaded). An empty library when it cannot be opened.
    SharedLibrary(const std::string& file_name, bool keep_loaded);

    [[nodiscard]] bool is_open() const { return handle_ != nullptr; }

    // Points `slot` at the function `name`; false (and `slot` null) when the library lacks it.
    template <typename Function>
    bool look_up(const char* name, Function*& slot) const {
        slot = reinterpret_cast<Function*>(symbol(name));
        return slot != nullptr;
    }

  private:
    [[nodiscard]] void* symbol(const char* name) const;

    static void close(void* handle) noexcept;
    std::unique_ptr<void, void (*)(void*)> handle_;
};

}  // namespace vkf
