#pragma once
// libcurl, opened at run time on the first request: linking it outright slows the window's
// appearance and costs memory for a program that may never search. This table holds the few
// functions the client calls, looked up once. The client has libcurl resolve, connect and set up
// TLS, and speaks HTTP over that connection itself.
#include "base/shared_library.h"

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace vkf {

struct CurlApi {
    CURLcode (*global_init)(long flags) = nullptr;
    void (*global_cleanup)() = nullptr;
    curl_version_info_data* (*version_info)(CURLversion age) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL* handle) = nullptr;
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL* handle) = nullptr;
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
    CURLcode (*easy_send)(CURL* handle, const void* buffer, std::size_t length, std::size_t* sent) = nullptr;
    CURLcode (*easy_recv)(CURL* handle, void* buffer, std::size_t length, std::size_t* received) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
};

// The opened library. Owns the dlopen handle and the library's global initialisation, so
// there is exactly one owner of curl_global_init for as long as the table is in use.
class CurlLibrary {
  public:
    // Opens `file_name`, looks the functions up, checks that it speaks TLS and initialises it.
    // Throws HttpError "Could not load SSL library." when any of that fails.
    explicit CurlLibrary(const std::string& file_name);
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
    CurlLibrary(CurlLibrary&&) = delete;
    CurlLibrary& operator=(CurlLibrary&&) = delete;

    [[nodiscard]] const CurlApi& api() const { return api_; }

  private:
    SharedLibrary library_;
    CurlApi api_;
    bool initialised_ = false;
};

}  // namespace vkf
