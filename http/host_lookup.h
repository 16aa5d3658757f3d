#pragma once
// Looking a host name up within a time limit. The system's resolver has limits of its own (30 s
// and more with a resolver that never answers); a lookup that outlives ours is left to end in
// the background.
#include "base/owner.h"

#include <chrono>
#include <string>

#include <netdb.h>

namespace vkf {

using AddressList = Owner<addrinfo, &freeaddrinfo>;

// The addresses of `host` for TCP to `port`. Throws HttpError "Error resolving host …" with the
// resolver's code, EAI_AGAIN when `limit` passed first.
AddressList look_up_host(const std::string& host, int port, std::chrono::steady_clock::time_point limit);

}  // namespace vkf
