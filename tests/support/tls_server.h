#pragma once
// A scripted server on 127.0.0.1 for the client's tests, the end-to-end tests and the demo.
// Every accepted connection runs one script: read a request (its raw bytes are recorded), send
// given bytes, pause, close, hang up abruptly, stay silent, or answer requests from a function.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vkf::test {

// Builds a reply from the raw bytes of a request.
using Responder = std::function<std::string(const std::string& request)>;

// What a server sends after a reply without being asked: `bytes`, `delay` after the reply.
struct Unasked {
    std::chrono::milliseconds delay{0};
    std::string bytes;
};

// Says what to send unasked after `reply` to `request`; no bytes for nothing.
using AfterReply = std::function<Unasked(const std::string& request, const std::string& reply)>;

struct Action {
    enum class Kind { read_request, send, pause, close, reset, abort, hang, serve };
    Kind kind = Kind::read_request;
    std::string bytes;
    std::chrono::milliseconds delay{0};
    Responder responder;
    AfterReply after_reply;  // for serve, or nothing
};

// The steps a script is made of.
Action read_request();
Action send(std::string bytes);
// Sends the bytes in pieces of `piece` bytes with `delay` between them.
std::vector<Action> send_slowly(const std::string& bytes, std::size_t piece, std::chrono::milliseconds delay);
Action pause(std::chrono::milliseconds delay);
// Ends the connection properly (TLS close_notify, then FIN).
Action close();
// Hangs up without a TLS goodbye: a FIN, then a TCP reset for anything the peer still sends.
Action reset();
// Ends the connection with a TCP reset alone: the peer's next read fails with ECONNRESET.
Action abort_connection();
// Stays silent until the server stops.
Action hang();
// Answers request after request with the responder until the peer hangs up; after each reply,
// sends what `after_reply` says before it reads the next request.
Action serve(Responder responder, AfterReply after_reply = {});

struct Script {
    // False: the connection stays plain TCP, no handshake is made (for "accepts, says nothing").
    bool tls = true;
    std::vector<Action> actions;
    // When the actions run out without a close: wait for the peer to hang up, then close.
};

struct ServerOptions {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port
    // Protocol range offered, as OpenSSL version numbers; 0 leaves the library's choice.
    int min_tls_version = 0;
    int max_tls_version = 0;
    // Called with the raw bytes of every request read, in arrival order.
    std::function<void(const std::string& request)> on_request;
};

class TlsServer {
  public:
    // Connection n runs scripts[n], the last script once they run out. Listens at once.
    TlsServer(ServerOptions options, std::vector<Script> scripts);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;
    TlsServer(TlsServer&&) = delete;
    TlsServer& operator=(TlsServer&&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // Raw bytes of every request read so far, in arrival order.
    [[nodiscard]] std::vector<std::string> requests() const;
    // Connections accepted so far.
    [[nodiscard]] int connections() const;
    // Stops accepting, wakes every connection and waits for them to end. Safe to call twice.
    void stop();

  private:
    struct Context;
    void accept_loop();
    void run_connection(int fd, const Script& script);
    void record(const std::string& request);
    bool wait_or_stop(std::chrono::milliseconds delay);

    ServerOptions options_;
    std::vector<Script> scripts_;
    std::unique_ptr<Context> tls_;
    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::vector<std::string> requests_;
    int connections_ = 0;
    std::set<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace vkf::test
