/*
 * Opens libcurl at run time and fills a table of its functions, so callers reach curl only through
 * that table. The constructor opens the file, resolves each name, checks for TLS and then
 * initialises curl; a failure at any step throws the same HttpError. The destructor undoes this in
 * reverse.
 */
#include "lookup/curl_library.h"

#include "lookup/http_errors.h"

#include <dlfcn.h>

namespace vkf {

namespace {

// Function is deduced from the slot, so the cast takes the type that the table declares for it.
template <typename Function>
void look_up(void* handle, const char* name, Function*& slot) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        throw HttpError(could_not_load_ssl);
    }
    slot = reinterpret_cast<Function*>(symbol);
}

}  // namespace

void CurlLibrary::DlCloser::operator()(void* handle) const {
    dlclose(handle);
}

// RTLD_NOW makes an unresolved dependency fail here, not at a later call; RTLD_LOCAL keeps curl's
// symbols from resolving references in libraries loaded afterwards.
CurlLibrary::CurlLibrary(const std::string& file_name)
    : handle_(dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
        throw HttpError(could_not_load_ssl);
    }
    void* h = handle_.get();
    look_up(h, "curl_global_init", api_.global_init);
    look_up(h, "curl_global_cleanup", api_.global_cleanup);
    look_up(h, "curl_version_info", api_.version_info);
    look_up(h, "curl_easy_init", api_.easy_init);
    look_up(h, "curl_easy_cleanup", api_.easy_cleanup);
    look_up(h, "curl_easy_setopt", api_.easy_setopt);
    look_up(h, "curl_easy_perform", api_.easy_perform);
    look_up(h, "curl_easy_getinfo", api_.easy_getinfo);
    look_up(h, "curl_easy_strerror", api_.easy_strerror);
    look_up(h, "curl_slist_append", api_.slist_append);
    look_up(h, "curl_slist_free_all", api_.slist_free_all);

    // A build without TLS could only ever fail later, and with a less helpful message.
    const curl_version_info_data* info = api_.version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
        throw HttpError(could_not_load_ssl);
    }
    if (api_.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw HttpError(could_not_load_ssl);
    }
    initialised_ = true;
}

// The body runs before handle_ is destroyed, so curl's cleanup code is still mapped when called.
CurlLibrary::~CurlLibrary() {
    if (initialised_) {
        api_.global_cleanup();
    }
}

}  // namespace vkf
