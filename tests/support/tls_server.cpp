/*
 * Plays scripts of actions to clients over TLS or plain TCP, so a test can decide how a connection
 * behaves. The constructor opens the listening socket and starts an acceptor thread, which gives
 * each connection a worker thread and a script; run_connection walks that script's actions through
 * a Channel. mutex_ guards the recorded requests, the connection count, the set of open sockets
 * and the stopping flag. stop() sets the flag, shuts the sockets down to wake blocked threads, and
 * joins them all.
 */
#include "tests/support/tls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vkf::test {

// These factories fill Action in field order: kind, bytes, delay, responder, after_reply. Some
// share names with socket calls, which is why the system's own are written with a leading :: in
// this namespace.
Action read_request() {
    return Action{Action::Kind::read_request, {}, {}, {}, {}};
}
Action send(std::string bytes) {
    return Action{Action::Kind::send, std::move(bytes), {}, {}, {}};
}
Action pause(std::chrono::milliseconds delay) {
    return Action{Action::Kind::pause, {}, delay, {}, {}};
}
Action close() {
    return Action{Action::Kind::close, {}, {}, {}, {}};
}
Action reset() {
    return Action{Action::Kind::reset, {}, {}, {}, {}};
}
Action abort_connection() {
    return Action{Action::Kind::abort, {}, {}, {}, {}};
}
Action hang() {
    return Action{Action::Kind::hang, {}, {}, {}, {}};
}
Action serve(Responder responder, AfterReply after_reply) {
    return Action{Action::Kind::serve, {}, {}, std::move(responder), std::move(after_reply)};
}

// Pauses go between pieces only: 10 bytes with a piece of 4 become send 4, pause, send 4, pause,
// send 2. Empty bytes give no actions, and piece must be above 0 because the loop advances by it.
std::vector<Action> send_slowly(const std::string& bytes, std::size_t piece,
                                std::chrono::milliseconds delay) {
    std::vector<Action> actions;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (at > 0) {
            actions.push_back(pause(delay));
        }
        actions.push_back(send(bytes.substr(at, piece)));
    }
    return actions;
}

struct TlsServer::Context {
    struct CtxFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
};

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test server: " + what);
}

// One accepted connection, TLS or plain.
class Channel {
  public:
    // The channel borrows fd and never closes it; run_connection does. A null ctx leaves ssl_
    // null, which selects plain TCP in the other methods.
    Channel(int fd, SSL_CTX* ctx) : fd_(fd) {
        if (ctx != nullptr) {
            ssl_ = SSL_new(ctx);
            SSL_set_fd(ssl_, fd_);
        }
    }
    ~Channel() { SSL_free(ssl_); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    Channel(Channel&&) = delete;
    Channel& operator=(Channel&&) = delete;

    bool handshake() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }

    // Bytes read, or 0 once the peer has gone.
    std::size_t read_some(char* buffer, std::size_t size) {
        if (ssl_ != nullptr) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    bool write(const std::string& bytes) {
        // Nothing to send counts as success; SSL_write could not return more than 0 for it.
        if (bytes.empty()) {
            return true;
        }
        if (ssl_ != nullptr) {
            return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
        }
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One request head, up to and including the blank line; empty when the peer went first.
    std::string read_request() {
        std::array<char, 4096> buffer{};
        while (true) {
            const auto end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string request = pending_.substr(0, end + 4);
                pending_.erase(0, end + 4);
                return request;
            }
            const std::size_t n = read_some(buffer.data(), buffer.size());
            if (n == 0) {
                return {};
            }
            pending_.append(buffer.data(), n);
        }
    }

    // Reads and discards until the peer leaves or stop() shuts the socket down.
    void drain() {
        std::array<char, 4096> buffer{};
        while (read_some(buffer.data(), buffer.size()) > 0) {
        }
    }

    void close_notify() {
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
        }
    }

    // With a zero linger time, closing the socket sends a reset instead of a FIN.
    void reset_on_close() const {
        const linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

    // Ends both directions at once, not only when the worker later closes the socket, and sends no
    // TLS close_notify first.
    void hang_up() const {
        reset_on_close();
        ::shutdown(fd_, SHUT_RDWR);
    }

  private:
    int fd_;
    SSL* ssl_ = nullptr;
    std::string pending_;
};

// Looks only at the head, so the same words in a body do not count. The leading line break makes
// the match start at a header name, and the copy is lowercased so that "Connection: Close" matches
// too.
bool asks_to_close(const std::string& reply) {
    const auto head_end = reply.find("\r\n\r\n");
    std::string head = reply.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return head.find("\r\nconnection: close") != std::string::npos;
}

}  // namespace

TlsServer::TlsServer(ServerOptions options, std::vector<Script> scripts)
    : options_(std::move(options)), scripts_(std::move(scripts)), tls_(std::make_unique<Context>()) {
    if (scripts_.empty()) {
        fail("no script");
    }
    // A peer that hangs up mid-write must not end the test process.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        fail("cannot ignore SIGPIPE");
    }

    tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = tls_->ctx.get();
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, options_.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        fail("cannot load " + options_.cert_file.string() + " / " + options_.key_file.string());
    }
    // Zero leaves the library's own version bounds in place.
    if (options_.max_tls_version != 0 && options_.max_tls_version < TLS1_2_VERSION) {
        // Old protocols are refused at OpenSSL's default security level; lower it to offer them.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    }
    if (options_.min_tls_version != 0) {
        SSL_CTX_set_min_proto_version(ctx, options_.min_tls_version);
    }
    if (options_.max_tls_version != 0) {
        SSL_CTX_set_max_proto_version(ctx, options_.max_tls_version);
    }

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        fail("socket");
    }
    const int yes = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    if (inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1) {
        ::close(listen_fd_);
        fail("bad listen address " + options_.address);
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        // close may change errno, so it is saved first. The socket is closed by hand because the
        // destructor does not run when a constructor throws.
        const int error = errno;
        ::close(listen_fd_);
        throw std::system_error(error, std::generic_category(), "test server: bind/listen");
    }
    // With port 0 the system picks a free port; asking the socket gives the real number in either
    // case.
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the socket, scripts and TLS context set up above.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
    stop();
    ::close(listen_fd_);
}

std::vector<std::string> TlsServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

int TlsServer::connections() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

// A second call returns at once, so the destructor can follow an explicit stop(). The listening
// socket is only shut down here; its number stays reserved until the acceptor has ended.
void TlsServer::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        // Wakes workers blocked on their sockets; those in a timed wait are woken by the notify
        // below.
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    stopping_cv_.notify_all();
    // The acceptor goes first: once it has ended, workers_ cannot grow and can be walked without
    // the lock. The joins are outside the lock because each worker takes it to finish.
    acceptor_.join();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void TlsServer::accept_loop() {
    while (true) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Held from the stopping check until the socket is registered, so a connection racing with
        // stop() is either closed here or found in open_fds_.
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        // Small replies go out at once instead of waiting for the peer's delayed ACK.
        const int no_delay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        // Connections take the scripts in order and the last one repeats: with 3 scripts,
        // connection index 5 gets min(5, 2) = 2.
        const auto index = std::min(static_cast<std::size_t>(connections_), scripts_.size() - 1);
        ++connections_;
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd, index] { run_connection(fd, scripts_[index]); });
    }
}

void TlsServer::record(const std::string& request) {
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (options_.on_request) {
        // Called without mutex_, so the callback may use requests() or connections(). Workers can
        // call it at the same time, so it must guard its own state.
        options_.on_request(request);
    }
}

// True when the whole delay has passed, false as soon as the server is stopping. The predicate
// also covers a stop that came before the wait began.
bool TlsServer::wait_or_stop(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

// `open` turns false when a step fails or ends the connection, and no later action runs. The inner
// scope frees the TLS state before the socket is closed.
void TlsServer::run_connection(int fd, const Script& script) {
    {
        Channel channel(fd, script.tls ? tls_->ctx.get() : nullptr);
        bool open = channel.handshake();
        for (auto action = script.actions.begin(); open && action != script.actions.end(); ++action) {
            switch (action->kind) {
                case Action::Kind::read_request: {
                    const std::string request = channel.read_request();
                    open = !request.empty();
                    if (open) {
                        record(request);
                    }
                    break;
                }
                case Action::Kind::send:
                    open = channel.write(action->bytes);
                    break;
                case Action::Kind::pause:
                    open = wait_or_stop(action->delay);
                    break;
                case Action::Kind::close:
                    channel.close_notify();
                    open = false;
                    break;
                case Action::Kind::reset:
                    channel.hang_up();
                    open = false;
                    break;
                case Action::Kind::abort:
                    channel.reset_on_close();
                    open = false;
                    break;
                case Action::Kind::hang:
                    // Keeps the connection silent without reading from it; stop() cuts the wait
                    // short.
                    wait_or_stop(std::chrono::hours(24));
                    open = false;
                    break;
                case Action::Kind::serve:
                    while (open) {
                        const std::string request = channel.read_request();
                        // The peer has gone; leaving the loop with `open` still true is harmless
                        // to the steps below, as the next read finds the end too.
                        if (request.empty()) {
                            break;
                        }
                        record(request);
                        const std::string reply = action->responder(request);
                        open = channel.write(reply);
                        if (asks_to_close(reply)) {
                            channel.close_notify();
                            open = false;
                        }
                        // Skipped when the write failed or the reply announced a close. Empty
                        // bytes mean nothing extra is sent, and a stop during the delay drops
                        // them.
                        if (open && action->after_reply) {
                            const Unasked unasked = action->after_reply(request, reply);
                            if (!unasked.bytes.empty()) {
                                open = wait_or_stop(unasked.delay) && channel.write(unasked.bytes);
                            }
                        }
                    }
                    break;
            }
        }
        // A script that ran out keeps its connection up until the peer leaves, rather than closing
        // it under a client still reading or writing.
        if (open) {
            channel.drain();
        }
    }
    // Erasing and closing under one lock keeps stop() from shutting down a descriptor number the
    // system has already given to something else.
    const std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    ::close(fd);
}

}  // namespace vkf::test
