/*
 * Fills the table of function pointers, asks the library through it whether it has TLS, and only
 * then sets up its global state. The destructor undoes that through the same table, so a reference
 * from api() must not outlive this object.
 */
#include "http/curl_library.h"

#include "http/http_errors.h"

namespace vkf {

CurlLibrary::CurlLibrary(const std::string& file_name) : library_(file_name, false) {
    // Stops at the first missing name, leaving the later pointers null. A function added to
    // CurlApi needs its lookup here, or it stays null unnoticed.
    const bool complete = library_.look_up("curl_global_init", api_.global_init) &&
                          library_.look_up("curl_global_cleanup", api_.global_cleanup) &&
                          library_.look_up("curl_version_info", api_.version_info) &&
                          library_.look_up("curl_easy_init", api_.easy_init) &&
                          library_.look_up("curl_easy_cleanup", api_.easy_cleanup) &&
                          library_.look_up("curl_easy_setopt", api_.easy_setopt) &&
                          library_.look_up("curl_easy_perform", api_.easy_perform) &&
                          library_.look_up("curl_easy_getinfo", api_.easy_getinfo) &&
                          library_.look_up("curl_easy_send", api_.easy_send) &&
                          library_.look_up("curl_easy_recv", api_.easy_recv) &&
                          library_.look_up("curl_easy_strerror", api_.easy_strerror) &&
                          library_.look_up("curl_slist_append", api_.slist_append) &&
                          library_.look_up("curl_slist_free_all", api_.slist_free_all);
    if (!complete) {
        throw HttpError(could_not_load_ssl);
    }
    // A build without TLS could only ever fail later, and with a less helpful message.
    const curl_version_info_data* info = api_.version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
        throw HttpError(could_not_load_ssl);
    }
    // Kept last: a constructor that throws gets no destructor call, so a throw after this
    // succeeded would skip global_cleanup.
    if (api_.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw HttpError(could_not_load_ssl);
    }
    initialised_ = true;
}

// The body runs before library_ is destroyed, so the cleanup function is still loaded.
CurlLibrary::~CurlLibrary() {
    if (initialised_) {
        api_.global_cleanup();
    }
}

}  // namespace vkf
