#pragma once
// Looking a host name up within a time limit, started ahead so that it runs while the TLS library
// loads. The system's resolver has limits of its own (30 s and more with a resolver that never
// answers); a lookup that outlives ours is left to end in the background.
#include "base/owner.h"

#include <chrono>
#include <memory>
#include <string>

#include <netdb.h>

namespace vkf {

using AddressList = Owner<addrinfo, &freeaddrinfo>;

class HostLookup {
  public:
    // Starts looking up the addresses of `host` for TCP to `port`.
    HostLookup(const std::string& host, int port);
    // A lookup still under way is left to end by itself.
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;
    HostLookup(HostLookup&&) = delete;
    HostLookup& operator=(HostLookup&&) = delete;

    // The addresses, once the lookup has ended. Throws HttpError "Error resolving host …" with the
    // resolver's code, EAI_AGAIN when `limit` passed first.
    AddressList addresses(std::chrono::steady_clock::time_point limit);

    struct Request;  // what glibc fills in, kept past this object when the lookup outlives it

  private:
    static std::unique_ptr<Request> make_request(const std::string& host, int port);

    std::string host_;
    std::unique_ptr<Request> request_;
    int start_error_ = 0;
};

}  // namespace vkf
