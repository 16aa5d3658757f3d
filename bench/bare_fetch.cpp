/*
 * Sets up one libcurl handle in the constructor and reuses it for each transfer. Fetching and
 * handshaking both run through perform, differing only in the connect-only switch; during a fetch
 * libcurl hands the body piece by piece to append, which gathers it in body_.
 */
#include "bench/bare_fetch.h"

#include <stdexcept>
#include <utility>

namespace vkf::bench {

BareFetch::BareFetch(const std::string& connect_host, int connect_port, const std::string& ca_file)
    : handle_(curl_easy_init()) {
    if (!handle_) {
        throw std::runtime_error("curl_easy_init failed");
    }
    // Any host, any port: to the given place.
    const std::string connect_to = "::" + connect_host + ":" + std::to_string(connect_port);
    // libcurl keeps only the pointer to this list, so the member must hold it as long as the
    // handle may use it.
    connect_to_.reset(curl_slist_append(nullptr, connect_to.c_str()));
    CURL* easy = handle_.get();
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to_.get());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    // Without this, libcurl's built-in certificate folder could add roots beyond ca_file.
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    // Sets the lowest version accepted; TLS 1.3 may still be negotiated.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BareFetch::append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

std::string BareFetch::fetch(const std::string& url) {
    // The option sticks to the handle, so an earlier handshake would otherwise leave this transfer
    // without a body.
    curl_easy_setopt(handle_.get(), CURLOPT_CONNECT_ONLY, 0L);
    perform(url);
    return std::exchange(body_, std::string());
}

std::size_t BareFetch::append(char* data, std::size_t size, std::size_t count, void* self) {
    auto* fetch = static_cast<BareFetch*>(self);
    if (fetch->body_.empty()) {
        // Room for the announced length at once, as the client makes it.
        curl_off_t length = -1;
        curl_easy_getinfo(fetch->handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The length is -1 when the server announces none; the string then grows as pieces arrive.
        if (length > 0) {
            fetch->body_.reserve(static_cast<std::size_t>(length));
        }
    }
    fetch->body_.append(data, size * count);
    // Any other count makes libcurl abort the transfer with a write error.
    return size * count;
}

void BareFetch::handshake(const std::string& url) {
    curl_easy_setopt(handle_.get(), CURLOPT_CONNECT_ONLY, 1L);
    perform(url);
}

void BareFetch::perform(const std::string& url) {
    curl_easy_setopt(handle_.get(), CURLOPT_URL, url.c_str());
    const CURLcode result = curl_easy_perform(handle_.get());
    // An HTTP error status still counts as success here, since CURLOPT_FAILONERROR is not set.
    if (result != CURLE_OK) {
        throw std::runtime_error(std::string("the bare fetch failed: ") + curl_easy_strerror(result));
    }
}

}  // namespace vkf::bench
