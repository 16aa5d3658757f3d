#include "http/curl_connection.h"

#include "http/http_errors.h"

#include <glib.h>

#include <algorithm>
#include <new>

namespace vkf {

using Clock = std::chrono::steady_clock;

CurlConnection::CurlConnection(const CurlApi& api, const HttpClientOptions& options, const Address& address,
                               Clock::time_point deadline)
    : api_(api) {
    const auto now = Clock::now();
    const std::string host = options.connect_to ? options.connect_to->host : address.host;
    open_handle(options);
    if (options.connect_to) {
        connect_to_ = make_list(address.host + ":" + std::to_string(address.port) + ":" + host + ":" +
                                std::to_string(options.connect_to->port));
        set(CURLOPT_CONNECT_TO, connect_to_.get());
    }
    set(CURLOPT_URL, ("https://" + address.authority + "/").c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, milliseconds_until(deadline, now))));
    socket_opened_ = false;
    error_buffer_.fill('\0');
    const CURLcode result = api_.easy_perform(handle_.get());
    if (result != CURLE_OK) {
        throw HttpError(connect_failure(result, host, deadline));
    }
    // An attempt that failed on the way (another address of the host) leaves its error number
    // behind; only a different one is news.
    info(CURLINFO_OS_ERRNO, &errno_after_connect_);
}

template <typename Value>
void CurlConnection::set(CURLoption option, Value value) {
    const CURLcode result = api_.easy_setopt(handle_.get(), option, value);
    if (result != CURLE_OK) {
        throw HttpError(setup_error_message(api_.easy_strerror(result)));
    }
}

template <typename Value>
void CurlConnection::info(CURLINFO item, Value* value) const {
    if (api_.easy_getinfo(handle_.get(), item, value) != CURLE_OK) {
        *value = Value{};
    }
}

CurlConnection::List CurlConnection::make_list(const std::string& line) {
    List list(api_.slist_append(nullptr, line.c_str()), api_.slist_free_all);
    if (!list) {
        throw std::bad_alloc();
    }
    return list;
}

// A handle of its own for each connection: nothing of a broken one (its error number, its error
// text) can then be taken for news about the next.
void CurlConnection::open_handle(const HttpClientOptions& options) {
    handle_ = Handle(api_.easy_init(), api_.easy_cleanup);
    if (!handle_) {
        throw HttpError(could_not_load_ssl);
    }
    set(CURLOPT_ERRORBUFFER, error_buffer_.data());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    // libcurl stops once the TLS connection is up; the HTTP/1.1 exchange is ours, so no other
    // protocol is offered in the handshake.
    set(CURLOPT_CONNECT_ONLY, 1L);
    set(CURLOPT_SSL_ENABLE_ALPN, 0L);
    // An empty proxy and "*" for no-proxy: whatever http_proxy, https_proxy or ALL_PROXY say.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    trust_roots(options.tls);
    // Looking the name up, connecting and the TLS handshake, together.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect.count()));
    set(CURLOPT_SOCKOPTFUNCTION, &CurlConnection::on_socket);
    set(CURLOPT_SOCKOPTDATA, this);
    // Without it libcurl waits for a name lookup that ran out of time to end by itself, which
    // with a resolver that never answers takes as long as the resolver's own limit. The lookup
    // is left to finish in the background instead. Older libcurl lacks the option and waits.
    static_cast<void>(api_.easy_setopt(handle_.get(), CURLOPT_QUICK_EXIT, 1L));
}

// The system's roots, through the folder where each is filed under its hash: OpenSSL then reads
// only the root a chain needs, where the bundle would cost parsing all of them on every new
// connection. Verification is the same either way.
void CurlConnection::trust_roots(const TlsSettings& tls) {
    if (!tls.ca_file.empty()) {
        set(CURLOPT_CAINFO, tls.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        return;
    }
    const curl_version_info_data* version = api_.version_info(CURLVERSION_NOW);
    if (version != nullptr && version->age >= CURLVERSION_SEVENTH && version->capath != nullptr &&
        g_file_test(version->capath, G_FILE_TEST_IS_DIR) != FALSE) {
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, version->capath);
    }
}

int CurlConnection::on_socket(void* user, curl_socket_t /*socket*/, curlsocktype /*purpose*/) {
    static_cast<CurlConnection*>(user)->socket_opened_ = true;
    return CURL_SOCKOPT_OK;
}

int CurlConnection::socket() const {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (api_.easy_getinfo(handle_.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
        return CURL_SOCKET_BAD;
    }
    return socket;
}

std::string CurlConnection::description(CURLcode result) const {
    return error_buffer_.front() != '\0' ? error_buffer_.data() : api_.easy_strerror(result);
}

// The message for a connection that could not be made: the facts are gathered here, the wording
// is with the other texts.
std::string CurlConnection::connect_failure(CURLcode result, const std::string& host,
                                            Clock::time_point deadline) const {
    ConnectFailure failure;
    failure.result = result;
    failure.host = host;
    failure.description = description(result);
    info(CURLINFO_OS_ERRNO, &failure.os_errno);
    failure.past_deadline = Clock::now() >= deadline;
    failure.socket_opened = socket_opened_;
    info(CURLINFO_LOCAL_PORT, &failure.local_port);
    return connect_failure_message(failure);
}

// The message for a send or receive that failed on an open connection.
std::string CurlConnection::transfer_error(CURLcode result) const {
    long os_errno = 0;
    info(CURLINFO_OS_ERRNO, &os_errno);
    return transfer_failure_message(os_errno, errno_after_connect_, description(result));
}

IoResult CurlConnection::send(const char* data, std::size_t length) {
    IoResult outcome;
    const CURLcode result = api_.easy_send(handle_.get(), data, length, &outcome.bytes);
    if (result == CURLE_AGAIN) {
        outcome.status = IoResult::Status::again;
    } else if (result != CURLE_OK) {
        outcome.status = IoResult::Status::failed;
        outcome.message = transfer_error(result);
    }
    return outcome;
}

IoResult CurlConnection::receive(char* buffer, std::size_t length) {
    IoResult outcome;
    const CURLcode result = api_.easy_recv(handle_.get(), buffer, length, &outcome.bytes);
    if (result == CURLE_AGAIN) {
        outcome.status = IoResult::Status::again;
    } else if (result != CURLE_OK) {
        outcome.status = IoResult::Status::failed;
        outcome.message = transfer_error(result);
    }
    return outcome;
}

}  // namespace vkf
