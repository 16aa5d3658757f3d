#pragma once
// libcurl alone, linked directly (unlike the product), fetching an address into a string with
// the same TLS checks as the client: the yardstick for the client's own transfer.
#include "base/owner.h"

#include <curl/curl.h>

#include <string>

namespace vkf::bench {

class BareFetch {
  public:
    // Connects to `connect_host`:`connect_port` for every address, trusting the roots in `ca_file`
    // alone. Keeps its connection from one fetch to the next.
    BareFetch(const std::string& connect_host, int connect_port, const std::string& ca_file);

    // The body of a GET for `url`, in a string of its own as the client hands over (made room for
    // at the announced length, as the client does); throws when the transfer fails.
    std::string fetch(const std::string& url);

    // Opens the connection and makes the TLS handshake, then stops: what a new connection costs.
    void handshake(const std::string& url);

  private:
    using Easy = Owner<CURL, &curl_easy_cleanup>;
    using List = Owner<curl_slist, &curl_slist_free_all>;

    void perform(const std::string& url);
    static std::size_t append(char* data, std::size_t size, std::size_t count, void* self);

    std::string body_;
    List connect_to_;
    Easy handle_;
};

}  // namespace vkf::bench
