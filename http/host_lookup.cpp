#include "http/host_lookup.h"

#include "http/http_errors.h"
#include "http/http_limits.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace vkf {

namespace {

// One lookup under way; glibc writes into it until the lookup ends, so it stays put till then.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
    gaicb* list[1]{};
};

// Lookups that ran out of time and were still running: freed once they have ended.
std::mutex abandoned_mutex;
std::vector<std::unique_ptr<Lookup>> abandoned;

void free_ended_lookups() {
    const std::scoped_lock lock(abandoned_mutex);
    std::erase_if(abandoned, [](const std::unique_ptr<Lookup>& lookup) {
        if (gai_error(&lookup->request) == EAI_INPROGRESS) {
            return false;
        }
        freeaddrinfo(lookup->request.ar_result);
        return true;
    });
}

void abandon(std::unique_ptr<Lookup> lookup) {
    if (gai_cancel(&lookup->request) == EAI_CANCELED || gai_error(&lookup->request) != EAI_INPROGRESS) {
        freeaddrinfo(lookup->request.ar_result);
        return;
    }
    const std::scoped_lock lock(abandoned_mutex);
    abandoned.push_back(std::move(lookup));
}

}  // namespace

AddressList look_up_host(const std::string& host, int port, std::chrono::steady_clock::time_point limit) {
    free_ended_lookups();
    auto lookup = std::make_unique<Lookup>();
    lookup->host = host;
    lookup->service = std::to_string(port);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    lookup->list[0] = &lookup->request;
    const int started = getaddrinfo_a(GAI_NOWAIT, lookup->list, 1, nullptr);
    if (started != 0) {
        throw HttpError(resolve_error_message(host, started));
    }
    int result = EAI_INPROGRESS;
    while ((result = gai_error(&lookup->request)) == EAI_INPROGRESS) {
        const auto now = std::chrono::steady_clock::now();
        const int wait = milliseconds_until(limit, now);
        if (wait == 0) {
            abandon(std::move(lookup));
            throw HttpError(resolve_error_message(host, EAI_AGAIN));
        }
        const timespec timeout{wait / 1000, static_cast<long>(wait % 1000) * 1000000L};
        static_cast<void>(gai_suspend(lookup->list, 1, &timeout));
    }
    AddressList addresses(lookup->request.ar_result);
    if (result != 0) {
        throw HttpError(resolve_error_message(host, result));
    }
    return addresses;
}

}  // namespace vkf
