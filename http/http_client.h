#pragma once
// The window's one HTTPS client: GET an https address, get the body back as UTF-8 text.
// It keeps one connection and the cookies the service sets for as long as it lives. It looks the
// host up, connects and sets up TLS on OpenSSL, and speaks HTTP/1.1 over that connection itself.
#include "http/cookie_jar.h"
#include "http/http_limits.h"
#include "http/tls_settings.h"

#include <functional>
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
    // line. Bytes that come on a kept connection before a request goes out on it end that
    // connection, and the request goes on a new one. A kept connection that breaks before any byte
    // of the reply has come, or that bytes nobody asked for come on with the reply (which may be
    // one of them), gets the request once more on a new connection; no other failure is retried,
    // and no request goes out more than twice. Bytes past the reply on a new connection end it; the
    // reply stands.
    std::string get(const std::string& url, std::string_view secret = {});

    // Sends a GET for `url` on the same connection as soon as the next get has read its reply
    // whole, if `still_wanted` says so of that reply's body, so that the server prepares it while
    // the caller reads that reply; a get for `url` after it reads its reply without sending it again.
    // A next get that fails, or is for `url` itself, sends nothing ahead.
    // The next get for any other address gives that connection up first, and its reply with it.
    // Nothing is sent where the connection was closed, leads to another server or has bytes nobody
    // asked for waiting (which end it); a request that cannot go out gives up the connection, and is
    // sent as any other when asked for.
    void send_ahead(const std::string& url, std::function<bool(std::string_view reply)> still_wanted);

  private:
    class Session;
    HttpClientOptions options_;
    CookieJar cookies_;
    // Opened on the first request, never at start-up; kept for the rest of the run.
    std::unique_ptr<Session> session_;
};

}  // namespace vkf
