/*
 * Runs a name lookup on glibc's asynchronous resolver: the constructor starts it, addresses()
 * waits and hands the result over, and the destructor cancels it or, if it is still running, moves
 * its request to a shared list. That list, guarded by a mutex, is swept whenever a new lookup is
 * prepared.
 */
#include "http/host_lookup.h"

#include "http/http_errors.h"
#include "http/http_limits.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vkf {

// One lookup under way; glibc writes into it until the lookup ends, so it stays put till then.
struct HostLookup::Request {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
    gaicb* list[1]{};
};

namespace {

// Lookups that ran out of time and were still running: freed once they have ended.
std::mutex abandoned_mutex;
std::vector<std::unique_ptr<HostLookup::Request>> abandoned;

void free_ended_lookups() {
    const std::scoped_lock lock(abandoned_mutex);
    std::erase_if(abandoned, [](const auto& lookup) {
        if (gai_error(&lookup->request) == EAI_INPROGRESS) {
            return false;
        }
        freeaddrinfo(lookup->request.ar_result);
        return true;
    });
}

}  // namespace

std::unique_ptr<HostLookup::Request> HostLookup::make_request(const std::string& host, int port) {
    free_ended_lookups();
    auto request = std::make_unique<Request>();
    request->host = host;
    request->service = std::to_string(port);
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_flags = AI_NUMERICSERV;
    // These pointers lead into the same heap object, so handing the unique_ptr on, even to the
    // abandoned list, leaves them valid.
    request->request.ar_name = request->host.c_str();
    request->request.ar_service = request->service.c_str();
    request->request.ar_request = &request->hints;
    request->list[0] = &request->request;
    return request;
}

// request_ is declared before start_error_, so it is built before getaddrinfo_a reads it.
HostLookup::HostLookup(const std::string& host, int port)
    : host_(host),
      request_(make_request(host, port)),
      start_error_(getaddrinfo_a(GAI_NOWAIT, request_->list, 1, nullptr)) {
    if (start_error_ != 0) {
        request_.reset();
    }
}

HostLookup::~HostLookup() {
    if (!request_) {
        return;
    }
    // Cancelling works only on a lookup not yet begun; the second test tells one that has ended
    // from one still running, whose memory glibc may yet write to.
    if (gai_cancel(&request_->request) == EAI_CANCELED || gai_error(&request_->request) != EAI_INPROGRESS) {
        freeaddrinfo(request_->request.ar_result);
        return;
    }
    const std::scoped_lock lock(abandoned_mutex);
    abandoned.push_back(std::move(request_));
}

AddressList HostLookup::addresses(std::chrono::steady_clock::time_point limit) {
    if (!request_) {
        throw HttpError(resolve_error_message(host_, start_error_));
    }
    int result = EAI_INPROGRESS;
    while ((result = gai_error(&request_->request)) == EAI_INPROGRESS) {
        const int wait = milliseconds_until(limit, std::chrono::steady_clock::now());
        if (wait == 0) {
            // request_ is kept, so the destructor still deals with the running lookup.
            throw HttpError(resolve_error_message(host_, EAI_AGAIN));
        }
        // A wait of 1500 ms becomes 1 s and 500000000 ns. Waking early only leads to another
        // round, with the remaining wait worked out afresh.
        const timespec timeout{wait / 1000, static_cast<long>(wait % 1000) * 1000000L};
        static_cast<void>(gai_suspend(request_->list, 1, &timeout));
    }
    // The list is the caller's from here on.
    AddressList addresses(std::exchange(request_->request.ar_result, nullptr));
    request_.reset();
    if (result != 0) {
        throw HttpError(resolve_error_message(host_, result));
    }
    return addresses;
}

}  // namespace vkf
