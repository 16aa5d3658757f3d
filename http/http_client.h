#pragma once
// The window's one HTTPS client: GET an https address, get the body back as UTF-8 text.
// It keeps one connection and the cookies the service sets for as long as it lives. It looks the
// host up, connects and sets up TLS on OpenSSL, and speaks HTTP/1.1 over that connection itself.
#include "http/cookie_jar.h"
#include "http/http_limits.h"
#include "http/tls_settings.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vkf {

// Where to connect instead of the address's own host and port; the request's Host line and
// the TLS server name stay those of the address.
struct Endpoint {
    std::string host;
    int port = 0;
};

// The product uses the defaults; tests change them to reach a local server quickly.
struct HttpClientOptions {
    // OpenSSL's TLS library, opened at the first request.
    std::string tls_library = "libssl.so.3";
    TimeLimits limits;
    std::optional<Endpoint> connect_to;
    TlsSettings tls;
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    HttpClient(HttpClient&&) = delete;
    HttpClient& operator=(HttpClient&&) = delete;

    // Sends a GET for an https address and returns the reply body as UTF-8 text. Returns only
    // for a 2xx reply; every failure throws HttpError whose message is the one the user reads.
    // Nothing thrown or logged shows the address's query, and `secret` (a value the address
    // carries, which a server may echo back) is hidden (mask_token) in every message and debug
    // line. A kept connection that breaks before any byte of the reply has come gets the request
    // once more on a new connection; no other failure is retried.
    std::string get(const std::string& url, std::string_view secret = {});

  private:
    class Session;
    HttpClientOptions options_;
    CookieJar cookies_;
    // Opened on the first request, never at start-up; kept for the rest of the run.
    std::unique_ptr<Session> session_;
};

}  // namespace vkf
