#include "http/http_client.h"

#include "base/owner.h"
#include "base/pipe_signal.h"
#include "base/safe_text.h"
#include "base/text.h"
#include "http/body_charset.h"
#include "http/host_lookup.h"
#include "http/http_errors.h"
#include "http/http_reply_parser.h"
#include "http/request_address.h"
#include "http/tls_connection.h"
#include "http/tls_library.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <poll.h>

namespace vkf {

namespace {

using Clock = std::chrono::steady_clock;

// Room for a few TLS records at a time.
constexpr std::size_t receive_buffer_bytes = std::size_t{64} * 1024;

// The one place the client hides the caller's secret: in debug lines and in what it throws alike.
std::string hidden(std::string_view text, std::string_view secret) {
    return mask_token(text, secret);
}

// A kept connection the server closed just as the request went out: like a browser, the client
// sends the request (a GET) once more on a new connection.
constexpr const char* sending_again =
    "The kept connection broke before the reply came; sending again on a new one.";

// A reply on a kept connection that bytes nobody asked for came with or right after: whatever
// came after a reply before, the reply taken may be one of them, so the request goes once more
// on a new connection.
constexpr const char* unasked_bytes_came =
    "Bytes nobody asked for came with the reply on the kept connection; sending again on a new one.";

// Bytes that came on a kept connection before a request went out end it, lest they be taken for
// the reply.
constexpr const char* unasked_bytes_waiting =
    "Bytes nobody asked for were waiting on the kept connection; it is given up.";

// The request may not have been answered on its connection: the connection ended or broke before
// any byte of the reply came in, or bytes nobody asked for came on a kept one with the reply.
// Either way the request (a GET) may go once more on a new connection, `note` saying why.
class ConnectionLost : public HttpError {
  public:
    explicit ConnectionLost(const std::string& message, const char* note = sending_again)
        : HttpError(message), note_(note) {}

    [[nodiscard]] const char* note() const { return note_; }

  private:
    const char* note_;
};

}  // namespace

// The client's state between requests. A connection (TlsConnection) looks the host up, connects
// and sets up TLS, all within the connect limit; the session writes the request and reads the
// reply itself over it, so it sees every byte as it comes: the first line whatever it is, lines of any
// length, the exact time of the last byte, and the OS error of the receive that failed.
class HttpClient::Session {
  public:
    Session(const HttpClientOptions& options, CookieJar& cookies)
        : options_(options), cookies_(cookies), buffer_(receive_buffer_bytes) {}

    // `secret` is hidden in every debug line; the caller hides it in what is thrown.
    std::string get(const std::string& url, std::string_view secret) {
        secret_ = secret;
        // Only this get sends it, and only once its reply is read whole.
        std::optional<Ahead> ahead = std::exchange(ahead_, std::nullopt);
        if (ahead && ahead->url == url) {
            ahead.reset();  // asked for now: nothing to send ahead
        }
        const Address address = parse_https_address(url);
        if (std::optional<std::string> body = reply_sent_ahead(url, address)) {
            send_ahead_now(ahead, *body);
            return std::move(*body);
        }
        std::string body = get_anew(address);
        send_ahead_now(ahead, body);
        return body;
    }

    void send_ahead(const std::string& url, std::function<bool(std::string_view reply)> still_wanted) {
        ahead_ = Ahead{url, std::move(still_wanted)};
    }

  private:
    // A request to send once the reply under way is read, while it is still wanted.
    struct Ahead {
        std::string url;
        std::function<bool(std::string_view reply)> still_wanted;
    };

    // The reply of the request sent ahead for `url`, when one was; a reply sent ahead for another
    // address is another request's, and goes with its connection.
    std::optional<std::string> reply_sent_ahead(const std::string& url, const Address& address) {
        if (sent_ahead_.empty()) {
            return std::nullopt;
        }
        const bool same = std::exchange(sent_ahead_, {}) == url;
        if (!same || !connection_) {
            drop_connection();
            return std::nullopt;
        }
        deadline_ = Clock::now() + options_.limits.whole_request;
        request_sent_ = Clock::now();
        try {
            return read_reply(address);
        } catch (const ConnectionLost& lost) {
            // As on a kept connection: the server may have closed it as the request went out, or
            // sent what was not asked for.
            drop_connection();
            debug(lost.note());
            return std::nullopt;
        }
    }

    // Sends the request registered ahead on the connection `reply` left open, unless it is no
    // longer wanted after that reply or is for another server. A failure only gives the connection
    // up: the request is then sent as any other when it is asked for.
    void send_ahead_now(const std::optional<Ahead>& ahead, std::string_view reply) {
        if (!ahead || !connection_ || !ahead->still_wanted(reply)) {
            return;
        }
        try {
            const Address address = parse_https_address(ahead->url);
            if (address.authority != connected_origin_) {
                return;
            }
            // Checked as any kept connection is before a request goes out on it.
            if (!use_kept_connection(address)) {
                return;
            }
            debug("GET https://" + address.authority + address.path);
            const std::string request =
                request_text(address, cookies_.header_for(address.host, address.path, std::time(nullptr)));
            deadline_ = Clock::now() + options_.limits.whole_request;
            if (send_request(request)) {
                drop_connection();
                return;
            }
            sent_ahead_ = ahead->url;
        } catch (const HttpError& error) {
            debug(std::string("The request sent ahead could not go out: ") + error.what());
            drop_connection();
        }
    }

    std::string get_anew(const Address& address) {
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
                // out, or have carried bytes nobody asked for; like a browser, send the request (a
                // GET) once more, on a new connection, and only once.
                if (!kept || attempt > 0) {
                    throw HttpError(lost.what());
                }
                debug(lost.note());
            }
        }
    }

    void debug(const std::string& line) const { g_debug("%s", hidden(line, secret_).c_str()); }

    // True when the connection left open by the last request can carry this one. A connection the
    // server has closed (or written to unasked) in the meantime is noticed here and given up.
    bool use_kept_connection(const Address& address) {
        if (!connection_) {
            return false;
        }
        if (connected_origin_ == address.authority) {
            const Waiting waiting = waiting_on_connection();
            if (waiting == Waiting::nothing) {
                return true;
            }
            if (waiting == Waiting::bytes) {
                debug(unasked_bytes_waiting);
            }
        }
        drop_connection();
        return false;
    }

    // What has come on the connection since the reply before: nothing, its end, or bytes.
    enum class Waiting { nothing, end, bytes };

    Waiting waiting_on_connection() {
        if (connection_->socket() < 0) {
            return Waiting::end;
        }
        // Read rather than polled: bytes OpenSSL has taken off the socket count as well. TLS may have
        // housekeeping of its own to read (session tickets), which leaves nothing to read after it.
        const IoResult received = connection_->receive(buffer_.data(), buffer_.size());
        if (received.status == IoResult::Status::again) {
            return Waiting::nothing;
        }
        return received.status == IoResult::Status::done && received.bytes > 0 ? Waiting::bytes
                                                                               : Waiting::end;
    }

    // Closes the connection (with a TLS goodbye where the peer still listens); the next request
    // opens a new one.
    void drop_connection() { connection_.reset(); }

    // Whether the bytes of the reply under way came after others on the connection, whatever became
    // of them, rather than being the first it carried.
    [[nodiscard]] bool reused() const { return requests_on_connection_ > 1; }

    void connect(const Address& address) {
        drop_connection();
        if (Clock::now() >= deadline_) {
            throw HttpError(request_took_too_long);
        }
        const bool stand_in = options_.connect_to.has_value();
        HostLookup lookup(stand_in ? options_.connect_to->host : address.host,
                          stand_in ? options_.connect_to->port : address.port);
        // The TLS library loads at the first connection, while the name is being looked up.
        if (!library_) {
            library_ = std::make_unique<TlsLibrary>(options_.tls_library, options_.tls);
        }
        connection_ = std::make_unique<TlsConnection>(*library_, options_, address, lookup, deadline_);
        connected_origin_ = address.authority;
        requests_on_connection_ = 0;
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
        pollfd ready{connection_->socket(), events, 0};
        static_cast<void>(::poll(&ready, 1, milliseconds_until(std::min(deadline_, idle_deadline), now)));
    }

    // Sends the whole request; nothing when it went out, else the message for the failure.
    std::optional<std::string> send_request(const std::string& request) {
        const auto started = Clock::now();
        ++requests_on_connection_;
        std::size_t at = 0;
        while (at < request.size()) {
            IoResult sent = connection_->send(request.data() + at, request.size() - at);
            if (sent.status == IoResult::Status::again) {
                wait_for(POLLOUT, started);
                continue;
            }
            if (sent.status == IoResult::Status::failed) {
                request_sent_ = Clock::now();
                return std::move(sent.message);
            }
            at += sent.bytes;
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
                throw HttpError(printable_capped(reply.status_line()));
            }
            throw;
        }
        debug(printable_capped(reply.status_line()));
        end_of_reply(reply);
        if (!reply.is_success()) {
            throw HttpError(printable_capped(reply.status_line()));
        }
        const std::string content_type = reply.content_type();
        // The body moves out: the session keeps no copy of the last reply between searches.
        return decode_body(reply.take_body(), content_type);
    }

    // Gives the connection up unless the reply leaves it fit for another request, with nothing come
    // after it. The first reply a connection carries stands whatever follows it; a later one that
    // bytes nobody asked for came with may be one of them, and throws for the request to go again.
    void end_of_reply(const HttpReplyParser& reply) {
        const Waiting after = reply.keeps_connection() ? waiting_on_connection() : Waiting::end;
        if (after == Waiting::nothing) {
            return;
        }
        drop_connection();
        if ((reply.followed_by_more() || after == Waiting::bytes) && reused()) {
            throw ConnectionLost(unasked_bytes_came, unasked_bytes_came);
        }
    }

    void receive(HttpReplyParser& reply) {
        Clock::time_point last_data = request_sent_;
        bool any_byte = false;
        while (!reply.done()) {
            const IoResult received = connection_->receive(buffer_.data(), buffer_.size());
            if (received.status == IoResult::Status::again) {
                wait_for(POLLIN, last_data);
                continue;
            }
            if (received.status == IoResult::Status::failed) {
                if (!any_byte) {
                    throw ConnectionLost(received.message);
                }
                throw HttpError(received.message);
            }
            if (received.bytes == 0) {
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
            reply.take(std::string_view(buffer_.data(), received.bytes));
        }
    }

    std::unique_ptr<TlsLibrary> library_;  // opened at the first connection, kept for the run
    const HttpClientOptions& options_;
    CookieJar& cookies_;
    std::string secret_;  // hidden in every debug line of the request under way
    std::vector<char> buffer_;
    // State of the connection and of the request under way.
    std::string connected_origin_;
    Clock::time_point deadline_;
    Clock::time_point request_sent_;
    // Open while there is a connection to keep; none between a failure and the next request.
    std::unique_ptr<TlsConnection> connection_;
    int requests_on_connection_ = 0;  // written on it, whether they went out whole or not
    std::optional<Ahead> ahead_;      // to send once the next get's reply is read
    std::string sent_ahead_;          // the address of the request sent ahead, its reply not read yet
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::get(const std::string& url, std::string_view secret) {
    // A peer that has gone fails a write with EPIPE instead of ending the program, for the whole
    // request at the cost of one mask.
    const PipeSignalBlocked pipe_signal;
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

void HttpClient::send_ahead(const std::string& url,
                            std::function<bool(std::string_view reply)> still_wanted) {
    if (!session_) {
        session_ = std::make_unique<Session>(options_, cookies_);
    }
    session_->send_ahead(url, std::move(still_wanted));
}

}  // namespace vkf
