#include "lookup/http_client.h"

#include "base/owner.h"
#include "base/text.h"
#include "lookup/body_charset.h"
#include "lookup/curl_library.h"
#include "lookup/http_errors.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>

namespace vkf {

namespace {

constexpr const char* accept_header =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr const char* user_agent_header = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

// The parts of an https address the client needs on its own.
struct Address {
    std::string host;
    int port = 443;
    std::string path;   // without the query
    std::string query;  // without the '?'
};

Address parse_https_address(const std::string& url) {
    static constexpr std::string_view scheme = "https://";
    if (!starts_with_no_case(url, scheme)) {
        throw HttpError(not_an_https_address);
    }
    Address address;
    const auto authority_end = url.find_first_of("/?#", scheme.size());
    const std::string authority = url.substr(scheme.size(), authority_end - scheme.size());
    const auto port_colon = authority.rfind(':');
    const bool has_port =
        port_colon != std::string::npos && authority.find(']', port_colon) == std::string::npos;
    address.host = authority.substr(0, has_port ? port_colon : std::string::npos);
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
    if (authority_end == std::string::npos) {
        address.path = "/";
        return address;
    }
    const auto fragment = url.find('#', authority_end);
    const std::string rest =
        url.substr(authority_end, fragment == std::string::npos ? fragment : fragment - authority_end);
    const auto question = rest.find('?');
    address.path = rest.substr(0, question);
    if (address.path.empty()) {
        address.path = "/";
    }
    if (question != std::string::npos) {
        address.query = rest.substr(question + 1);
    }
    return address;
}

// Takes out of a text anything of the query it might repeat: the query as a whole and each of
// its values long enough to be told apart from ordinary words and numbers.
std::string scrub(std::string text, const std::string& query) {
    std::vector<std::string> secrets{query};
    std::size_t start = 0;
    while (start < query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals != std::string::npos && pair.size() - equals - 1 >= 4) {
            secrets.push_back(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    for (const auto& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

std::string without_line_end(const char* data, std::size_t size) {
    while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r')) {
        --size;
    }
    return {data, size};
}

std::string numeric_address(const sockaddr* address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        return text.data();
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
    return std::string("[") + text.data() + "]";
}

// Resolves the name here rather than inside libcurl, so that a failure carries the resolver's
// own result code. Gives the addresses in libcurl's "a,b,c" form.
std::string resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    const Owner<addrinfo, &freeaddrinfo> list(raw);
    if (result != 0) {
        throw HttpError(resolve_error_message(host, result));
    }
    std::string addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) {
            continue;
        }
        const std::string one = numeric_address(entry->ai_addr);
        if (addresses.find(one) == std::string::npos) {
            addresses += (addresses.empty() ? "" : ",") + one;
        }
    }
    if (addresses.empty()) {
        throw HttpError(resolve_error_message(host, EAI_NONAME));
    }
    return addresses;
}

}  // namespace

// The libcurl side of the client: the easy handle kept for the whole run (so its connection and
// cache are reused) and what one transfer gathers.
class HttpClient::Session {
  public:
    Session(const HttpClientOptions& options, CookieJar& cookies)
        : library_(options.curl_library), options_(options), cookies_(cookies) {
        handle_ = Handle(api().easy_init(), api().easy_cleanup);
        if (!handle_) {
            throw HttpError(could_not_load_ssl);
        }
        configure();
    }

    std::string get(const std::string& url) {
        const Address address = parse_https_address(url);
        g_debug("GET https://%s%s", address.host.c_str(), address.path.c_str());
        prepare(address);
        set(CURLOPT_URL, url.c_str());
        reply_ = Reply{};
        reply_.address = &address;
        error_buffer_.fill('\0');
        const auto started = std::chrono::steady_clock::now();
        const CURLcode result = api().easy_perform(handle_.get());
        reply_.took = std::chrono::steady_clock::now() - started;
        reply_.address = nullptr;
        if (reply_.failure) {
            std::rethrow_exception(reply_.failure);
        }
        if (result != CURLE_OK) {
            fail(result, address);
        }
        if (!reply_.head_complete) {
            // libcurl takes a peer that hangs up in the middle of the headers for a finished reply.
            throw HttpError(closed_gracefully);
        }
        g_debug("%s", reply_.status_line.c_str());
        long status = 0;
        info(CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            throw HttpError(reply_.status_line);
        }
        const char* content_type = nullptr;
        info(CURLINFO_CONTENT_TYPE, &content_type);
        // The body moves out: the session keeps no copy of the last reply between searches.
        return decode_body(std::move(reply_.body), content_type != nullptr ? content_type : "");
    }

  private:
    // The library's own release functions are known only once it is open.
    using List = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;
    using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

    // What one transfer gathers through the callbacks.
    struct Reply {
        const Address* address = nullptr;
        std::string status_line;
        std::string body;
        std::size_t header_bytes = 0;
        // The blank line after the last reply's headers came in.
        bool head_complete = false;
        std::chrono::steady_clock::duration took{};
        std::exception_ptr failure;
    };

    [[nodiscard]] const CurlApi& api() const { return library_.api(); }

    template <typename Value>
    void set(CURLoption option, Value value) {
        const CURLcode result = api().easy_setopt(handle_.get(), option, value);
        if (result != CURLE_OK) {
            throw HttpError(std::string("The HTTPS client could not be set up: ") +
                            api().easy_strerror(result));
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

    void configure() {
        const TimeLimits& limits = options_.limits;
        set(CURLOPT_ERRORBUFFER, error_buffer_.data());
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy and "*" for no-proxy: whatever http_proxy, https_proxy or ALL_PROXY say.
        set(CURLOPT_PROXY, "");
        set(CURLOPT_NOPROXY, "*");
        set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.tls.ca_file.empty()) {
            set(CURLOPT_CAINFO, options_.tls.ca_file.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.read_idle.count()));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole_request.count()));
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
        set(CURLOPT_HEADERFUNCTION, &Session::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Session::on_body);
        set(CURLOPT_WRITEDATA, this);
    }

    // Per request: where to connect, the addresses found for it, and the header lines.
    void prepare(const Address& address) {
        std::string connect_host = address.host;
        int connect_port = address.port;
        if (options_.connect_to) {
            connect_host = options_.connect_to->host;
            connect_port = options_.connect_to->port;
            connect_to_ = make_list({address.host + ":" + std::to_string(address.port) + ":" + connect_host +
                                     ":" + std::to_string(connect_port)});
            set(CURLOPT_CONNECT_TO, connect_to_.get());
        }
        const std::string addresses = resolve(connect_host);
        const std::string key = connect_host + ":" + std::to_string(connect_port);
        resolve_ = make_list({"-" + key, key + ":" + addresses});
        set(CURLOPT_RESOLVE, resolve_.get());

        std::vector<std::string> lines{accept_header, user_agent_header};
        const std::string cookie = cookies_.header_for(address.host, address.path, std::time(nullptr));
        if (!cookie.empty()) {
            lines.push_back("Cookie: " + cookie);
        }
        headers_ = make_list(lines);
        set(CURLOPT_HTTPHEADER, headers_.get());
    }

    [[nodiscard]] std::string description(CURLcode result, const Address& address) const {
        const std::string text =
            error_buffer_.front() != '\0' ? error_buffer_.data() : api().easy_strerror(result);
        return scrub(text, address.query);
    }

    [[noreturn]] void fail(CURLcode result, const Address& address) {
        long os_errno = 0;
        info(CURLINFO_OS_ERRNO, &os_errno);
        switch (result) {
            case CURLE_COULDNT_CONNECT:
                throw HttpError(
                    socket_error_message(os_errno != 0 ? static_cast<int>(os_errno) : ECONNREFUSED));
            case CURLE_COULDNT_RESOLVE_HOST:
                throw HttpError(resolve_error_message(address.host, EAI_NONAME));
            case CURLE_OPERATION_TIMEDOUT:
                fail_timed_out(result, address);
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
                if (os_errno != 0) {
                    throw HttpError(socket_error_message(static_cast<int>(os_errno)));
                }
                // No system error: the bytes came but made no sense (a broken chunk, a TLS record).
                throw HttpError(unreadable_reply_message(description(result, address)));
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
                throw HttpError(closed_gracefully);
            case CURLE_SSL_CONNECT_ERROR:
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
                throw HttpError(ssl_error_message(description(result, address)));
            case CURLE_FILESIZE_EXCEEDED:
                throw HttpError(reply_too_large);
            case CURLE_UNSUPPORTED_PROTOCOL:
                throw HttpError(not_an_https_address);
            case CURLE_WEIRD_SERVER_REPLY:
                throw HttpError(unreadable_reply_message(description(result, address)));
            default:
                throw HttpError("The request failed: " + description(result, address));
        }
    }

    // Which limit ran out decides the message: the ceiling on the whole request, the TCP
    // connect, the TLS handshake, or the wait for data.
    [[noreturn]] void fail_timed_out(CURLcode result, const Address& address) {
        if (reply_.took >= options_.limits.whole_request) {
            throw HttpError(request_took_too_long);
        }
        curl_off_t request_sent = 0;
        long local_port = 0;
        info(CURLINFO_PRETRANSFER_TIME_T, &request_sent);
        info(CURLINFO_LOCAL_PORT, &local_port);
        // Once the request went out, on a new or a reused connection, only the wait for the reply
        // is left. Before that, libcurl notes no time for a bare TCP connect, but a local port
        // shows that TCP got through and the TLS handshake is what stalled.
        if (request_sent == 0) {
            if (local_port == 0) {
                throw HttpError(socket_error_message(ETIMEDOUT));
            }
            throw HttpError(ssl_error_message(description(result, address)));
        }
        throw HttpError(read_timed_out);
    }

    // One status or header line of the reply, its line end included.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Session*>(user);
        const std::size_t bytes = size * count;
        try {
            self->take_header_line(data, bytes);
            return bytes;
        } catch (...) {
            self->reply_.failure = std::current_exception();
            return 0;
        }
    }

    void take_header_line(const char* data, std::size_t bytes) {
        reply_.header_bytes += bytes;
        if (reply_.header_bytes > max_header_bytes) {
            throw HttpError(headers_too_large);
        }
        std::string line = without_line_end(data, bytes);
        if (line.size() > max_line_length) {
            throw HttpError(max_line_length_exceeded);
        }
        if (line.rfind("HTTP/", 0) == 0) {
            // Each reply, interim ones included, starts with a status line; the last one is final.
            reply_.status_line = std::move(line);
            reply_.head_complete = false;
            return;
        }
        if (line.empty()) {
            reply_.head_complete = true;
            return;
        }
        static constexpr std::string_view content_length = "Content-Length:";
        if (starts_with_no_case(line, content_length)) {
            reserve_body(std::string_view(line).substr(content_length.size()));
        }
        static constexpr std::string_view set_cookie = "Set-Cookie:";
        if (starts_with_no_case(line, set_cookie)) {
            cookies_.store(line.substr(set_cookie.size()), reply_.address->host, reply_.address->path,
                           std::time(nullptr));
        }
    }

    // An announced length lets the body grow once instead of doubling its way up; a length past the
    // cap is left to the cap to refuse.
    void reserve_body(std::string_view value) {
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc{} && end != value.data() && length <= max_body_bytes) {
            reply_.body.reserve(length);
        }
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Session*>(user);
        const std::size_t bytes = size * count;
        try {
            if (self->reply_.body.size() + bytes > max_body_bytes) {
                throw HttpError(reply_too_large);
            }
            self->reply_.body.append(data, bytes);
            return bytes;
        } catch (...) {
            self->reply_.failure = std::current_exception();
            return 0;
        }
    }

    CurlLibrary library_;
    const HttpClientOptions& options_;
    CookieJar& cookies_;
    Reply reply_;
    // These must outlive every transfer, so they are declared before the handle that uses them.
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
    List headers_{nullptr, nullptr};
    List resolve_{nullptr, nullptr};
    List connect_to_{nullptr, nullptr};
    Handle handle_{nullptr, nullptr};
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::get(const std::string& url) {
    if (!session_) {
        session_ = std::make_unique<Session>(options_, cookies_);
    }
    return session_->get(url);
}

}  // namespace vkf
