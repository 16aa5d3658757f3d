#include "http/tls_connection.h"

#include "base/pipe_signal.h"
#include "http/host_lookup.h"
#include "http/http_errors.h"
#include "http/http_limits.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace vkf {

namespace {

using Clock = std::chrono::steady_clock;

// What OpenSSL's verification says of a chain it refused, in the words libcurl used for it.
constexpr const char* certificate_problem = "SSL certificate problem: ";
constexpr const char* handshake_timeout = "SSL connection timeout";
constexpr const char* closed_in_handshake = "The connection was closed in the middle of the TLS handshake.";

bool is_ip_address(const std::string& host) {
    in6_addr buffer{};
    return inet_pton(AF_INET, host.c_str(), &buffer) == 1 || inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

}  // namespace

TlsConnection::TlsConnection(const TlsLibrary& library, const HttpClientOptions& options,
                             const Address& address, HostLookup& lookup, Clock::time_point deadline)
    : library_(library),
      deadline_(deadline),
      limit_(std::min(Clock::now() + options.limits.connect, deadline)),
      socket_(-1) {
    connect_socket(lookup);
    // The TLS name stays the address's own, whichever endpoint stands in for it.
    handshake(address.host);
}

TlsConnection::~TlsConnection() {
    if (!broken_) {
        // One try, without waiting: a peer that has gone gets no second.
        const PipeSignalBlocked pipe_signal;
        static_cast<void>(library_.api().shutdown(ssl_.get()));
    }
}

bool TlsConnection::wait_within_limit(short events) const {
    for (;;) {
        const int wait = milliseconds_until(limit_, Clock::now());
        if (wait == 0) {
            return false;
        }
        pollfd ready{socket_.get(), events, 0};
        const int result = ::poll(&ready, 1, wait);
        if (result > 0) {
            return true;
        }
        if (result < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The ceiling on the whole request, when it is what passed; else the step's own message.
std::string TlsConnection::timed_out(const std::string& message) const {
    return Clock::now() >= deadline_ ? std::string(request_took_too_long) : message;
}

void TlsConnection::connect_socket(HostLookup& lookup) {
    AddressList addresses;
    try {
        addresses = lookup.addresses(limit_);
    } catch (const HttpError& error) {
        throw HttpError(timed_out(error.what()));
    }
    // Each of the host's addresses in turn; the last one's error is the news.
    int last_error = ECONNREFUSED;
    for (const addrinfo* each = addresses.get(); each != nullptr; each = each->ai_next) {
        FileDescriptor fd(
            ::socket(each->ai_family, each->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, each->ai_protocol));
        if (!fd.valid()) {
            last_error = errno;
            continue;
        }
        // The request goes out the moment it is written, as one segment, not held back for an
        // acknowledgement (Nagle).
        const int no_delay = 1;
        static_cast<void>(::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay));
        if (::connect(fd.get(), each->ai_addr, each->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last_error = errno;
                continue;
            }
            socket_ = std::move(fd);
            if (!wait_within_limit(POLLOUT)) {
                throw HttpError(timed_out(socket_error_message(ETIMEDOUT)));
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error != 0) {
                last_error = error;
                socket_ = FileDescriptor(-1);
                continue;
            }
        } else {
            socket_ = std::move(fd);
        }
        return;
    }
    throw HttpError(socket_error_message(last_error));
}

void TlsConnection::handshake(const std::string& name) {
    const TlsApi& api = library_.api();
    ssl_ = {api.ssl_new(library_.context()), api.ssl_free};
    if (!ssl_ || api.set_fd(ssl_.get(), socket_.get()) != 1) {
        broken_ = true;
        throw HttpError(setup_error_message(library_.last_error("no TLS session")));
    }
    // The name goes in the handshake (SNI) and is what the certificate must be for; an address
    // in place of a name is checked against the certificate's addresses.
    std::string server_name = name;  // OpenSSL's call takes it as writable
    const bool name_set = is_ip_address(name)
                              ? api.param_set1_ip_asc(api.get0_param(ssl_.get()), name.c_str()) == 1
                              : api.ctrl(ssl_.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                         server_name.data()) == 1 &&
                                    api.set1_host(ssl_.get(), name.c_str()) == 1;
    if (!name_set) {
        broken_ = true;
        throw HttpError(setup_error_message(library_.last_error("the host name cannot be checked")));
    }
    for (;;) {
        api.clear_error();
        errno = 0;
        const int result = api.connect(ssl_.get());
        const int os_errno = errno;
        if (result == 1) {
            return;
        }
        const int error = api.get_error(ssl_.get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!wait_within_limit(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
                throw HttpError(timed_out(ssl_error_message(handshake_timeout)));
            }
            continue;
        }
        broken_ = true;
        throw HttpError(handshake_failure(error, os_errno));
    }
}

std::string TlsConnection::handshake_failure(int error, int os_errno) const {
    // The peer broke the connection in the middle of the handshake: that is the system's news,
    // not TLS's.
    if (error == SSL_ERROR_SYSCALL && os_errno != 0) {
        return socket_error_message(os_errno);
    }
    const TlsApi& api = library_.api();
    const long verified = api.get_verify_result(ssl_.get());
    if (verified != X509_V_OK) {
        return ssl_error_message(certificate_problem + std::string(api.verify_error_string(verified)));
    }
    return ssl_error_message(library_.last_error(closed_in_handshake));
}

// The message for a send or receive that failed on an open connection: the system's error when
// there is one, else OpenSSL's words for bytes that made no sense as TLS.
IoResult TlsConnection::failed(int error, int os_errno) {
    broken_ = true;
    IoResult outcome;
    outcome.status = IoResult::Status::failed;
    outcome.message = transfer_failure_message(error == SSL_ERROR_SYSCALL ? os_errno : 0,
                                               library_.last_error("The TLS connection failed."));
    return outcome;
}

IoResult TlsConnection::send(const char* data, std::size_t length) {
    const TlsApi& api = library_.api();
    api.clear_error();
    errno = 0;
    IoResult outcome;
    const int result = api.write(ssl_.get(), data, length, &outcome.bytes);
    const int os_errno = errno;
    if (result == 1) {
        return outcome;
    }
    const int error = api.get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        outcome.status = IoResult::Status::again;
        return outcome;
    }
    return failed(error, os_errno);
}

IoResult TlsConnection::receive(char* buffer, std::size_t length) {
    const TlsApi& api = library_.api();
    api.clear_error();
    errno = 0;
    IoResult outcome;
    const int result = api.read(ssl_.get(), buffer, length, &outcome.bytes);
    const int os_errno = errno;
    if (result == 1) {
        return outcome;
    }
    outcome.bytes = 0;
    const int error = api.get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        outcome.status = IoResult::Status::again;
        return outcome;
    }
    // The peer's goodbye, or its end of the connection without one.
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && os_errno == 0)) {
        broken_ = broken_ || error == SSL_ERROR_SYSCALL;
        return outcome;
    }
    return failed(error, os_errno);
}

}  // namespace vkf
