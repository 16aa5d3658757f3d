#pragma once
// One TLS connection: the host looked up, the TCP connection made and the TLS handshake done (the
// chain and the host name verified), all within the connect limit. The client sends and receives
// the HTTP/1.1 bytes over it itself. Writing to a peer that has gone raises SIGPIPE, so the
// constructor, send and receive (which may answer the peer) are called with it blocked
// (PipeSignalBlocked, once for a whole request); the goodbye blocks it itself.
#include "base/file_descriptor.h"
#include "http/host_lookup.h"
#include "http/http_client.h"
#include "http/request_address.h"
#include "http/tls_library.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vkf {

// What one send or receive on a connection came to.
struct IoResult {
    enum class Status { done, again, failed };
    Status status = Status::done;
    std::size_t bytes = 0;  // sent or received; 0 received is the peer's orderly close
    std::string message;    // the user's message, when it failed
};

class TlsConnection {
  public:
    // Connects to `address` (or to the options' stand-in endpoint, which `lookup` was started for)
    // within the connect limit and before `deadline`. Throws HttpError with the user's message
    // when no connection comes of it.
    TlsConnection(const TlsLibrary& library, const HttpClientOptions& options, const Address& address,
                  HostLookup& lookup, std::chrono::steady_clock::time_point deadline);
    // Says the TLS goodbye where the peer still listens, then closes.
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;
    TlsConnection(TlsConnection&&) = delete;
    TlsConnection& operator=(TlsConnection&&) = delete;

    // The socket to wait on.
    [[nodiscard]] int socket() const { return socket_.get(); }

    IoResult send(const char* data, std::size_t length);
    IoResult receive(char* buffer, std::size_t length);

  private:
    void connect_socket(HostLookup& lookup);
    void handshake(const std::string& name);
    // Waits for the socket to be ready for `events` until the connect limit; false when it passed.
    [[nodiscard]] bool wait_within_limit(short events) const;
    [[nodiscard]] std::string timed_out(const std::string& message) const;
    [[nodiscard]] std::string handshake_failure(int error, int os_errno) const;
    IoResult failed(int error, int os_errno);

    const TlsLibrary& library_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point limit_;  // the connect limit or the deadline, the earlier
    FileDescriptor socket_;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl_{nullptr, nullptr};
    bool broken_ = false;  // OpenSSL forbids a goodbye after a fatal error
};

}  // namespace vkf
