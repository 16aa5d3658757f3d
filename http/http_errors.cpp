#include "http/http_errors.h"

#include "base/owner.h"
#include "base/safe_text.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <netdb.h>

namespace vkf {

namespace {

// Texts for the errors a user is most likely to meet; other numbers get the system's text.
std::string socket_error_text(int error_number) {
    static constexpr std::array<std::pair<int, const char*>, 7> known{{
        {111, "Connection refused."},
        {110, "Connection timed out."},
        {104, "Connection reset by peer."},
        {101, "Network is unreachable."},
        {113, "No route to host."},
        {112, "Host is down."},
        {100, "Network is down."},
    }};
    for (const auto& [number, text] : known) {
        if (number == error_number) {
            return text;
        }
    }
    std::array<char, 256> buffer{};
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer.data(), buffer.size());
    std::string sentence = text != nullptr ? text : "Unknown error";
    if (sentence.empty() || sentence.back() != '.') {
        sentence += '.';
    }
    return sentence;
}

// The server chose the name: a message quotes no more of it than of any text from the server,
// and shows anything but printable ASCII (charset names are ASCII) as '?'.
std::string printable(std::string name) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            c = '?';
        }
    }
    return length_capped(name);
}

// libcurl keeps only the fact that a name could not be looked up; the resolver's own code comes
// from asking it once more.
int resolver_code(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    const Owner<addrinfo, &freeaddrinfo> list(raw);
    // Found this time: the failure a moment ago was a passing one.
    return result != 0 ? result : EAI_AGAIN;
}

// Which step the time ran out in decides the message: the ceiling on the whole request, the
// name lookup, the TCP connect, or the TLS handshake.
std::string connect_timeout_message(const ConnectFailure& failure) {
    if (failure.past_deadline) {
        return request_took_too_long;
    }
    // No socket yet: the resolver had not answered. glibc gives EAI_AGAIN for that.
    if (!failure.socket_opened) {
        return resolve_error_message(failure.host, EAI_AGAIN);
    }
    // libcurl notes the local port once TCP got through; then the handshake is what stalled.
    if (failure.local_port == 0) {
        return socket_error_message(ETIMEDOUT);
    }
    return ssl_error_message(failure.description);
}

}  // namespace

std::string resolve_error_message(const std::string& host, int code) {
    return "Error resolving host " + host + ": Error (" + std::to_string(code) + ")";
}

std::string socket_error_message(int error_number) {
    return "Socket Error # " + std::to_string(error_number) + "\r\n" + socket_error_text(error_number);
}

std::string unreadable_reply_message(const std::string& description) {
    return "The server's reply could not be read: " + description;
}

std::string ssl_error_message(const std::string& description) {
    return "Error connecting with SSL.\n" + description;
}

std::string invalid_charset_text_message(const std::string& charset) {
    return "The server's reply is not valid " + printable(charset) + " text.";
}

std::string unknown_charset_message(const std::string& charset) {
    return "The server's reply uses an unknown character set: " + printable(charset) + ".";
}

std::string setup_error_message(const std::string& description) {
    return "The HTTPS client could not be set up: " + description;
}

std::string connect_failure_message(const ConnectFailure& failure) {
    const int os_errno = static_cast<int>(failure.os_errno);
    switch (failure.result) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return resolve_error_message(failure.host, resolver_code(failure.host));
        case CURLE_COULDNT_CONNECT:
            return socket_error_message(os_errno != 0 ? os_errno : ECONNREFUSED);
        case CURLE_OPERATION_TIMEDOUT:
            return connect_timeout_message(failure);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            // The peer broke the connection during the handshake.
            return os_errno != 0 ? socket_error_message(os_errno) : ssl_error_message(failure.description);
        case CURLE_SSL_CONNECT_ERROR:
            // The peer broke the connection in the middle of the handshake: that is the system's
            // news, not TLS's. A failed attempt at another address of the host can leave only a
            // connect error behind, never these two.
            if (os_errno == ECONNRESET || os_errno == EPIPE) {
                return socket_error_message(os_errno);
            }
            return ssl_error_message(failure.description);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return ssl_error_message(failure.description);
        default:
            return "The request failed: " + failure.description;
    }
}

std::string transfer_failure_message(long os_errno, long errno_after_connect,
                                     const std::string& description) {
    // An attempt that failed on the way (another address of the host) leaves its error number
    // behind; only a different one is news.
    if (os_errno != 0 && os_errno != errno_after_connect) {
        return socket_error_message(static_cast<int>(os_errno));
    }
    // No system error: the bytes came but made no sense as TLS.
    return unreadable_reply_message(description);
}

}  // namespace vkf
