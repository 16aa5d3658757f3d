#include "http/http_client.h"

#include "base/owner.h"
#include "base/text.h"
#include "http/body_charset.h"
#include "http/curl_library.h"
#include "http/http_errors.h"
#include "http/http_reply_parser.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace vkf {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view accept_line =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
// The agent this tool has sent from its first release: the service has always seen this one from
// us, so a new build does not look like a new kind of client to it.
constexpr std::string_view user_agent_line = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

// Room for a few TLS records at a time.
constexpr std::size_t receive_buffer_bytes = std::size_t{64} * 1024;

// The parts of an https address the client needs on its own.
struct Address {
    std::string host;  // without the brackets of an IPv6 address
    int port = 443;
    std::string authority;  // host and port as the address spells them, for libcurl to connect to
    std::string host_line;  // the Host header's value: the port only when it is not 443
    std::string path;       // without the query: what cookies are matched against
    std::string target;     // path and query, as the request line carries them
};

// Whether every byte can stand in a request line as it is.
bool is_plain_address(const std::string& url) {
    return std::all_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

Address parse_https_address(const std::string& url) {
    static constexpr std::string_view scheme = "https://";
    if (!starts_with_no_case(url, scheme) || !is_plain_address(url)) {
        throw HttpError(not_an_https_address);
    }
    Address address;
    const auto authority_end = url.find_first_of("/?#", scheme.size());
    address.authority = url.substr(scheme.size(), authority_end - scheme.size());
    const std::string& authority = address.authority;
    const auto port_colon = authority.rfind(':');
    const bool has_port =
        port_colon != std::string::npos && authority.find(']', port_colon) == std::string::npos;
    std::string host_part = authority.substr(0, has_port ? port_colon : std::string::npos);
    address.host = host_part;
    if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
        address.host = address.host.substr(1, address.host.size() - 2);
    }
    if (has_port) {
        const std::string digits = authority.substr(port_colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            throw HttpError(not_an_https_address);
        }
        address.port = std::stoi(digits);
    }
    if (address.host.empty()) {
        throw HttpError(not_an_https_address);
    }
    address.host_line = address.port == 443 ? host_part : host_part + ":" + std::to_string(address.port);
    if (authority_end == std::string::npos) {
        address.target.assign(1, '/');
        address.path = address.target;
        return address;
    }
    const auto fragment = url.find('#', authority_end);
    address.target =
        url.substr(authority_end, fragment == std::string::npos ? fragment : fragment - authority_end);
    if (address.target.empty() || address.target.front() != '/') {
        address.target.insert(address.target.begin(), '/');
    }
    address.path = address.target.substr(0, address.target.find('?'));
    return address;
}

// The one place the client hides the caller's secret: in debug lines and in what it throws alike.
std::string hidden(std::string_view text, std::string_view secret) {
    return mask_token(text, secret);
}

std::string request_text(const Address& address, const std::string& cookie) {
    std::string text = "GET " + address.target + " HTTP/1.1\r\nHost: " + address.host_line + "\r\n";
    text.append(accept_line).append("\r\n").append(user_agent_line).append("\r\n");
    if (!cookie.empty()) {
        text += "Cookie: " + cookie + "\r\n";
    }
    text += "\r\n";
    return text;
}

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
    if (when <= now) {
        return 0;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(milliseconds, std::numeric_limits<int>::max()));
}

// The connection ended or broke before any byte of the reply came in.
class ConnectionLost : public HttpError {
  public:
    using HttpError::HttpError;
};

}  // namespace

// The libcurl side of the client. libcurl looks the host up, connects and sets up TLS (all within
// the connect limit); the client writes the request and reads the reply itself over that
// connection, so it sees every byte as it comes: the first line whatever it is, lines of any
// length, the exact time of the last byte, and the OS error of the receive that failed.
class HttpClient::Session {
  public:
    Session(const HttpClientOptions& options, CookieJar& cookies)
        : library_(options.curl_library),
          options_(options),
          cookies_(cookies),
          buffer_(receive_buffer_bytes) {}

    // `secret` is hidden in every debug line; the caller hides it in what is thrown.
    std::string get(const std::string& url, std::string_view secret) {
        secret_ = secret;
        const Address address = parse_https_address(url);
        debug("GET https://" + address.authority + address.path);
        const std::string request =
            request_text(address, cookies_.header_for(address.host, address.path, std::time(nullptr)));
        deadline_ = Clock::now() + options_.limits.whole_request;
        for (int attempt = 0;; ++attempt) {
            const bool kept = use_kept_connection(address);
            if (!kept) {
                connect(address);
            }
            try {
                if (const std::optional<std::string> unsent = send_request(request)) {
                    return read_early_reply(address, *unsent);
                }
                return read_reply(address);
            } catch (const ConnectionLost& lost) {
                drop_connection();
                // A kept connection may have been closed by the server just as the request went
                // out; like a browser, send the request (a GET) once more on a new connection.
                if (!kept || attempt > 0) {
                    throw HttpError(lost.what());
                }
                debug("The kept connection broke before the reply came; sending again on a new one.");
            }
        }
    }

  private:
    // The library's own release functions are known only once it is open.
    using List = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;
    using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

    [[nodiscard]] const CurlApi& api() const { return library_.api(); }

    void debug(const std::string& line) const { g_debug("%s", hidden(line, secret_).c_str()); }

    template <typename Value>
    void set(CURLoption option, Value value) {
        const CURLcode result = api().easy_setopt(handle_.get(), option, value);
        if (result != CURLE_OK) {
            throw HttpError(setup_error_message(api().easy_strerror(result)));
        }
    }

    template <typename Value>
    void info(CURLINFO item, Value* value) {
        if (api().easy_getinfo(handle_.get(), item, value) != CURLE_OK) {
            *value = Value{};
        }
    }

    List make_list(const std::vector<std::string>& lines) {
        List list(nullptr, api().slist_free_all);
        for (const auto& line : lines) {
            curl_slist* head = api().slist_append(list.get(), line.c_str());
            if (head == nullptr) {
                throw std::bad_alloc();
            }
            // The head changes only when the first line goes in; later ones join the same list.
            if (!list) {
                list.reset(head);
            }
        }
        return list;
    }

    // A handle of its own for each connection: nothing of a broken one (its error number, its
    // error text) can then be taken for news about the next.
    void open_handle() {
        handle_ = Handle(api().easy_init(), api().easy_cleanup);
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
        trust_roots();
        // Looking the name up, connecting and the TLS handshake, together.
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.limits.connect.count()));
        set(CURLOPT_SOCKOPTFUNCTION, &Session::on_socket);
        set(CURLOPT_SOCKOPTDATA, this);
        // Without it libcurl waits for a name lookup that ran out of time to end by itself, which
        // with a resolver that never answers takes as long as the resolver's own limit. The lookup
        // is left to finish in the background instead. Older libcurl lacks the option and waits.
        static_cast<void>(api().easy_setopt(handle_.get(), CURLOPT_QUICK_EXIT, 1L));
    }

    // The system's roots, through the folder where each is filed under its hash: OpenSSL then reads
    // only the root a chain needs, where the bundle would cost parsing all of them on every new
    // connection. Verification is the same either way.
    void trust_roots() {
        if (!options_.tls.ca_file.empty()) {
            set(CURLOPT_CAINFO, options_.tls.ca_file.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            return;
        }
        const curl_version_info_data* version = api().version_info(CURLVERSION_NOW);
        if (version != nullptr && version->age >= CURLVERSION_SEVENTH && version->capath != nullptr &&
            g_file_test(version->capath, G_FILE_TEST_IS_DIR) != FALSE) {
            set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            set(CURLOPT_CAPATH, version->capath);
        }
    }

    static int on_socket(void* user, curl_socket_t /*socket*/, curlsocktype /*purpose*/) {
        static_cast<Session*>(user)->socket_opened_ = true;
        return CURL_SOCKOPT_OK;
    }

    [[nodiscard]] curl_socket_t active_socket() {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (api().easy_getinfo(handle_.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
            return CURL_SOCKET_BAD;
        }
        return socket;
    }

    // True when the connection left open by the last request can carry this one. A connection the
    // server has closed (or written to unasked) in the meantime is noticed here and given up.
    bool use_kept_connection(const Address& address) {
        if (!handle_) {
            return false;
        }
        if (connected_origin_ == address.authority && still_open()) {
            return true;
        }
        drop_connection();
        return false;
    }

    bool still_open() {
        const curl_socket_t socket = active_socket();
        if (socket == CURL_SOCKET_BAD) {
            return false;
        }
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 0) == 0) {
            return true;
        }
        // TLS may have housekeeping of its own to read (session tickets); data, an end or an error
        // mean the connection is spent.
        std::size_t received = 0;
        return api().easy_recv(handle_.get(), buffer_.data(), buffer_.size(), &received) == CURLE_AGAIN;
    }

    // Closes the connection (with a TLS goodbye where the peer still listens); the next request
    // opens a new one.
    void drop_connection() { handle_.reset(); }

    void connect(const Address& address) {
        drop_connection();
        const auto now = Clock::now();
        if (now >= deadline_) {
            throw HttpError(request_took_too_long);
        }
        const std::string host = options_.connect_to ? options_.connect_to->host : address.host;
        open_handle();
        if (options_.connect_to) {
            connect_to_ = make_list({address.host + ":" + std::to_string(address.port) + ":" + host + ":" +
                                     std::to_string(options_.connect_to->port)});
            set(CURLOPT_CONNECT_TO, connect_to_.get());
        }
        set(CURLOPT_URL, ("https://" + address.authority + "/").c_str());
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, milliseconds_until(deadline_, now))));
        socket_opened_ = false;
        error_buffer_.fill('\0');
        const CURLcode result = api().easy_perform(handle_.get());
        if (result != CURLE_OK) {
            const std::string message = connect_failure(result, host);
            drop_connection();
            throw HttpError(message);
        }
        connected_origin_ = address.authority;
        // An attempt that failed on the way (another address of the host) leaves its error number
        // behind; only a different one is news.
        info(CURLINFO_OS_ERRNO, &errno_after_connect_);
    }

    [[nodiscard]] std::string description(CURLcode result) const {
        return error_buffer_.front() != '\0' ? error_buffer_.data() : api().easy_strerror(result);
    }

    // The message for a connection that could not be made: the facts are gathered here, the
    // wording is with the other texts.
    std::string connect_failure(CURLcode result, const std::string& host) {
        ConnectFailure failure;
        failure.result = result;
        failure.host = host;
        failure.description = description(result);
        info(CURLINFO_OS_ERRNO, &failure.os_errno);
        failure.past_deadline = Clock::now() >= deadline_;
        failure.socket_opened = socket_opened_;
        info(CURLINFO_LOCAL_PORT, &failure.local_port);
        return connect_failure_message(failure);
    }

    // The message for a send or receive that failed on an open connection.
    [[nodiscard]] std::string transfer_error(CURLcode result) {
        long os_errno = 0;
        info(CURLINFO_OS_ERRNO, &os_errno);
        return transfer_failure_message(os_errno, errno_after_connect_, description(result));
    }

    // Waits until the connection can be used for `events` or a limit passes: the ceiling on the
    // whole request, or `read_idle` since `last_data`, the time the last byte came.
    void wait_for(short events, Clock::time_point last_data) {
        const auto now = Clock::now();
        if (now >= deadline_) {
            throw HttpError(request_took_too_long);
        }
        const auto idle_deadline = last_data + options_.limits.read_idle;
        if (now >= idle_deadline) {
            throw HttpError(read_timed_out);
        }
        pollfd ready{active_socket(), events, 0};
        static_cast<void>(::poll(&ready, 1, milliseconds_until(std::min(deadline_, idle_deadline), now)));
    }

    // Sends the whole request; nothing when it went out, else the message for the failure.
    std::optional<std::string> send_request(const std::string& request) {
        const auto started = Clock::now();
        std::size_t at = 0;
        while (at < request.size()) {
            std::size_t sent = 0;
            const CURLcode result =
                api().easy_send(handle_.get(), request.data() + at, request.size() - at, &sent);
            if (result == CURLE_AGAIN) {
                wait_for(POLLOUT, started);
                continue;
            }
            if (result != CURLE_OK) {
                request_sent_ = Clock::now();
                return transfer_error(result);
            }
            at += sent;
        }
        request_sent_ = Clock::now();
        return std::nullopt;
    }

    // The request could not go out whole. A server may have answered all the same, as soon as the
    // connection was up, and closed (which is what broke the sending): a reply that has come is
    // read and stands. Only when not a byte of one came is the failure to send the news. Either
    // way the connection is spent.
    std::string read_early_reply(const Address& address, const std::string& send_failure) {
        std::string body;
        try {
            body = read_reply(address);
        } catch (const ConnectionLost&) {
            throw ConnectionLost(send_failure);
        } catch (const HttpError&) {
            drop_connection();
            throw;
        }
        drop_connection();
        return body;
    }

    std::string read_reply(const Address& address) {
        HttpReplyParser reply([&](std::string_view name, std::string_view value) {
            if (starts_with_no_case(name, "Set-Cookie") &&
                name.size() == std::string_view("Set-Cookie").size()) {
                cookies_.store(std::string(value), address.host, address.path, std::time(nullptr));
            }
        });
        try {
            receive(reply);
        } catch (const HttpError&) {
            drop_connection();
            // A final reply that is not a success shows its first line, whatever became of its
            // body; a head that could not be read whole (a line too long, the connection lost in the
            // middle of it) is news of its own.
            if (reply.head_complete() && !reply.is_success()) {
                throw HttpError(quotable(reply.status_line()));
            }
            throw;
        }
        debug(quotable(reply.status_line()));
        if (!reply.keeps_connection()) {
            drop_connection();
        }
        if (!reply.is_success()) {
            throw HttpError(quotable(reply.status_line()));
        }
        const std::string content_type = reply.content_type();
        // The body moves out: the session keeps no copy of the last reply between searches.
        return decode_body(reply.take_body(), content_type);
    }

    void receive(HttpReplyParser& reply) {
        Clock::time_point last_data = request_sent_;
        bool any_byte = false;
        while (!reply.done()) {
            std::size_t received = 0;
            const CURLcode result = api().easy_recv(handle_.get(), buffer_.data(), buffer_.size(), &received);
            if (result == CURLE_AGAIN) {
                wait_for(POLLIN, last_data);
                continue;
            }
            if (result != CURLE_OK) {
                const std::string message = transfer_error(result);
                if (!any_byte) {
                    throw ConnectionLost(message);
                }
                throw HttpError(message);
            }
            if (received == 0) {
                drop_connection();
                if (!any_byte) {
                    throw ConnectionLost(closed_gracefully);
                }
                reply.take_close();
                return;
            }
            any_byte = true;
            last_data = Clock::now();
            // A server that keeps sending is held to the ceiling too, not only one that pauses.
            if (last_data >= deadline_) {
                throw HttpError(request_took_too_long);
            }
            reply.take(std::string_view(buffer_.data(), received));
        }
    }

    CurlLibrary library_;
    const HttpClientOptions& options_;
    CookieJar& cookies_;
    std::string secret_;  // hidden in every debug line of the request under way
    std::vector<char> buffer_;
    // State of the connection and of the request under way.
    std::string connected_origin_;
    bool socket_opened_ = false;
    long errno_after_connect_ = 0;
    Clock::time_point deadline_;
    Clock::time_point request_sent_;
    // These must outlive every transfer, so they are declared before the handle that uses them.
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
    List connect_to_{nullptr, nullptr};
    // Open while there is a connection to keep; none between a failure and the next request.
    Handle handle_{nullptr, nullptr};
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::get(const std::string& url, std::string_view secret) {
    try {
        if (!session_) {
            session_ = std::make_unique<Session>(options_, cookies_);
        }
        return session_->get(url, secret);
    } catch (const ReplyTooLarge&) {
        throw;  // its own type, for a caller that asks for less at a time; no secret in its text
    } catch (const HttpError& error) {
        // Every message about the request passes here, so here is where the secret is hidden.
        throw HttpError(hidden(error.what(), secret));
    }
}

}  // namespace vkf
