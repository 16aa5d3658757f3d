#pragma once
// One TLS connection made by libcurl: it looks the host up, connects and sets up TLS, all within
// the connect limit, and stops there (CONNECT_ONLY). The client sends and receives the HTTP/1.1
// bytes over it itself.
#include "http/curl_library.h"
#include "http/http_client.h"
#include "http/request_address.h"

#include <array>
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

class CurlConnection {
  public:
    // Connects to `address` (or to the options' stand-in endpoint) within the connect limit and
    // before `deadline`. Throws HttpError with the user's message when no connection comes of it.
    CurlConnection(const CurlApi& api, const HttpClientOptions& options, const Address& address,
                   std::chrono::steady_clock::time_point deadline);
    ~CurlConnection() = default;
    // libcurl keeps pointers to the error buffer and to this object.
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;
    CurlConnection(CurlConnection&&) = delete;
    CurlConnection& operator=(CurlConnection&&) = delete;

    // The socket to wait on; -1 when libcurl no longer has one.
    [[nodiscard]] int socket() const;

    IoResult send(const char* data, std::size_t length);
    IoResult receive(char* buffer, std::size_t length);

  private:
    // The library's own release functions are known only once it is open.
    using List = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;
    using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

    template <typename Value>
    void set(CURLoption option, Value value);
    template <typename Value>
    void info(CURLINFO item, Value* value) const;
    List make_list(const std::string& line);

    void open_handle(const HttpClientOptions& options);
    void trust_roots(const TlsSettings& tls);
    static int on_socket(void* user, curl_socket_t socket, curlsocktype purpose);
    [[nodiscard]] std::string description(CURLcode result) const;
    [[nodiscard]] std::string connect_failure(CURLcode result, const std::string& host,
                                              std::chrono::steady_clock::time_point deadline) const;
    [[nodiscard]] std::string transfer_error(CURLcode result) const;

    const CurlApi& api_;
    bool socket_opened_ = false;
    long errno_after_connect_ = 0;
    // These must outlive every transfer, so they are declared before the handle that uses them.
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
    List connect_to_{nullptr, nullptr};
    Handle handle_{nullptr, nullptr};
};

}  // namespace vkf
