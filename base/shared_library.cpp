/*
 * Wraps dlopen; a failed open leaves a null handle, and every lookup then gives null.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace vkf {

// RTLD_NOW makes an unresolved function fail the open, not a later call.
SharedLibrary::SharedLibrary(const std::string& file_name, bool keep_loaded)
    : handle_(dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL | (keep_loaded ? RTLD_NODELETE : 0)), &close) {}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

void SharedLibrary::close(void* handle) noexcept {
    if (handle != nullptr) {
        dlclose(handle);
    }
}

}  // namespace vkf
