// fake_vk_server: a stand-in for the VK API host for end-to-end tests, the offline demo and the
// exporter's benchmark. Serves friends.get and execute from a folder of sample replies over TLS
// until SIGTERM or SIGINT, and appends every raw request it reads to a log file when asked.
//
//   fake_vk_server --cert server.pem --key server.key [--listen 127.0.0.1] [--port 443]
//                  [--log requests.log] [--events events.log] --replies data/sample-replies
//                  [--rate-limit N] [--max-execute-bytes N]
//
// Besides what fake_vk_reply serves, two files in the replies folder change how one user_id is
// answered:
//   <user_id>.refusals  a number n: the first n requests that ask for it (a friends.get, or an
//                       execute that names it) get the service's refusal 6 ("Too many requests per
//                       second") for the whole request, later ones the usual reply;
//   <user_id>.delay     a number of seconds: the reply is held back that long after the request.
// A file named `hostile` in the replies folder makes it a server that misbehaves on every connection,
// for the tests of a client that must never take one reply for another; it holds one word:
//   repeat        each reply is sent twice at once;
//   repeat-later  each reply is sent again 50 ms after it;
//   unasked       50 ms after the third reply of a connection, its first reply comes again unasked;
//   shifted       each request is answered with the answer to the request before it on the same
//                 connection (the first with its own), one request late.
// --rate-limit N refuses with error 6 a request that comes when N requests with the same access
// token have come within the second before it (refused ones count too), as the service enforces
// its limit per token. --max-execute-bytes N refuses with error 13 an execute whose answer would
// be longer.
// --events appends one line per request, "<seconds since start> connection=<n> user_id=<calls>"
// for friends.get and "... execute=<calls>" for execute, calls being "<id>" or "<id>@<offset>",
// comma-separated; n counts the connections that sent requests, from 1. Tests read the pacing, the
// batches and connection reuse of a client from it.
#include "tests/support/fake_vk_replies.h"
#include "tests/support/stop_signals.h"
#include "tests/support/tls_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> read_options(int argc, char** argv) {
    std::map<std::string, std::string> options{{"--listen", "127.0.0.1"}, {"--port", "443"}};
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    if (argc % 2 == 0) {
        throw std::runtime_error("every option takes a value");
    }
    for (const char* required : {"--cert", "--key", "--replies"}) {
        if (!options.contains(required)) {
            throw std::runtime_error(std::string("missing ") + required);
        }
    }
    return options;
}

// The access_token parameter of the request line.
std::string token_of(const std::string& request) {
    const std::string request_line = request.substr(0, request.find("\r\n"));
    const auto start = request_line.find("access_token=");
    if (start == std::string::npos) {
        return {};
    }
    const auto value = start + 13;
    return request_line.substr(value, request_line.find_first_of("& ", value) - value);
}

// A number held in <replies>/<user_id><suffix>, for plain digit ids only, so nothing sent can
// reach outside the folder.
std::optional<double> number_for(const std::filesystem::path& replies, const std::string& user_id,
                                 const std::string& suffix) {
    if (user_id.empty() || user_id.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    std::ifstream in(replies / (user_id + suffix));
    double value = 0;
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

// What the server adds around fake_vk_reply: refusals counted down, the rate enforced, held-back
// replies and the events log.
class Answers {
  public:
    Answers(std::filesystem::path replies, const std::optional<std::string>& events_file, int rate_limit,
            vkf::test::FakeVkLimits limits)
        : replies_(std::move(replies)), rate_limit_(rate_limit), limits_(limits) {
        if (events_file) {
            events_.open(*events_file, std::ios::app);
            if (!events_) {
                throw std::runtime_error("cannot open " + *events_file);
            }
        }
    }

    std::string answer(const std::string& request) {
        const auto received = Clock::now();
        const std::vector<vkf::test::FakeCall> calls = vkf::test::fake_calls_of(request);
        note(received, vkf::test::is_execute(request), calls);
        const bool too_fast = over_rate(token_of(request), received);
        // Every id with refusals left has one counted down, whatever else refuses the request.
        const bool refused_by_id = refused(calls);
        std::string reply =
            too_fast || refused_by_id ? refusal_6() : vkf::test::fake_vk_reply(request, replies_, limits_);
        // Held back from the request's arrival, so a delay that fake_vk_reply may already have
        // served is not served twice.
        double delay = 0;
        for (const auto& call : calls) {
            delay = std::max(delay, number_for(replies_, call.user_id, ".delay").value_or(0));
        }
        std::this_thread::sleep_until(received + std::chrono::duration<double>(delay));
        return reply;
    }

  private:
    static std::string refusal_6() {
        const std::string body = R"({"error":{"error_code":6,"error_msg":"Too many requests per second"}})";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    bool refused(const std::vector<vkf::test::FakeCall>& calls) {
        bool refused = false;
        for (const auto& call : calls) {
            const auto refusals = number_for(replies_, call.user_id, ".refusals");
            if (!refusals) {
                continue;
            }
            const std::lock_guard lock(mutex_);
            refused = refusals_made_[call.user_id]++ < static_cast<int>(*refusals) || refused;
        }
        return refused;
    }

    // Whether `rate_limit_` requests with this token came within the second before this one.
    bool over_rate(const std::string& token, Clock::time_point received) {
        if (rate_limit_ <= 0) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        std::deque<Clock::time_point>& arrivals = arrivals_[token];
        while (!arrivals.empty() && received - arrivals.front() >= std::chrono::seconds(1)) {
            arrivals.pop_front();
        }
        const bool over = arrivals.size() >= static_cast<std::size_t>(rate_limit_);
        arrivals.push_back(received);
        return over;
    }

    void note(Clock::time_point received, bool execute, const std::vector<vkf::test::FakeCall>& calls) {
        if (!events_.is_open()) {
            return;
        }
        // Each connection is served on a thread of its own.
        thread_local int connection = 0;
        if (connection == 0) {
            connection = ++connections_;
        }
        const double seconds = std::chrono::duration<double>(received - started_).count();
        std::array<char, 32> time{};
        (void)std::snprintf(time.data(), time.size(), "%.6f", seconds);
        std::string listed;
        for (const auto& call : calls) {
            if (!listed.empty()) {
                listed += ',';
            }
            listed += call.user_id;
            if (call.offset != 0) {
                listed += '@';
                listed += std::to_string(call.offset);
            }
        }
        const std::lock_guard lock(mutex_);
        events_ << time.data() << " connection=" << connection << (execute ? " execute=" : " user_id=")
                << listed << '\n'
                << std::flush;
    }

    std::filesystem::path replies_;
    const Clock::time_point started_ = Clock::now();
    std::mutex mutex_;
    std::ofstream events_;
    std::map<std::string, int> refusals_made_;
    int rate_limit_;
    vkf::test::FakeVkLimits limits_;
    std::map<std::string, std::deque<Clock::time_point>> arrivals_;
    std::atomic<int> connections_{0};
};

// The stand-in's misbehaviour, as its replies folder's `hostile` file says; read at each request, so
// a test can change it between runs. Each connection is served on a thread of its own, which keeps
// what that connection was sent.
class Hostility {
  public:
    explicit Hostility(const std::filesystem::path& replies) : file_(replies / "hostile") {}

    // The reply sent for `answer`, the reply worked out for the request.
    [[nodiscard]] std::string reply(std::string answer) const {
        Sent& sent = this_connection();
        ++sent.replies;
        if (sent.first.empty()) {
            sent.first = answer;
        }
        if (mode() != "shifted") {
            return answer;
        }
        std::string late = sent.previous.empty() ? answer : sent.previous;
        sent.previous = std::move(answer);
        return late;
    }

    // What follows `reply` unasked.
    [[nodiscard]] vkf::test::Unasked after(const std::string& reply) const {
        using namespace std::chrono_literals;
        const std::string how = mode();
        if (how == "repeat") {
            return {0ms, reply};
        }
        if (how == "repeat-later") {
            return {50ms, reply};
        }
        if (how == "unasked" && this_connection().replies == 3) {
            return {50ms, this_connection().first};
        }
        return {};
    }

  private:
    struct Sent {
        int replies = 0;
        std::string first;
        std::string previous;
    };

    static Sent& this_connection() {
        thread_local Sent sent;
        return sent;
    }

    [[nodiscard]] std::string mode() const {
        std::ifstream in(file_);
        std::string word;
        in >> word;
        return word;
    }

    std::filesystem::path file_;
};

}  // namespace

int main(int argc, char** argv) {
    // Answers of megabytes are made and freed request after request; kept for reuse rather than given back
    // to the system each time, they cost the stand-in far less of the benchmarks' time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    try {
        const auto options = read_options(argc, argv);
        const vkf::test::StopSignals stop_signals;

        std::mutex log_mutex;
        std::ofstream log;
        if (options.contains("--log")) {
            log.open(options.at("--log"), std::ios::app | std::ios::binary);
            if (!log) {
                throw std::runtime_error("cannot open " + options.at("--log"));
            }
        }
        std::optional<std::string> events_file;
        if (options.contains("--events")) {
            events_file = options.at("--events");
        }
        vkf::test::FakeVkLimits limits;
        if (options.contains("--max-execute-bytes")) {
            limits.max_execute_bytes = std::stoul(options.at("--max-execute-bytes"));
        }
        const int rate_limit = options.contains("--rate-limit") ? std::stoi(options.at("--rate-limit")) : 0;
        Answers answers(options.at("--replies"), events_file, rate_limit, limits);

        vkf::test::ServerOptions server_options;
        server_options.cert_file = options.at("--cert");
        server_options.key_file = options.at("--key");
        server_options.address = options.at("--listen");
        server_options.port = std::stoi(options.at("--port"));
        server_options.on_request = [&](const std::string& request) {
            if (log.is_open()) {
                const std::lock_guard lock(log_mutex);
                log << request << std::flush;
            }
        };
        const Hostility hostility(options.at("--replies"));
        vkf::test::TlsServer server(
            server_options,
            {vkf::test::Script{
                true,
                {vkf::test::serve(
                    [&](const std::string& request) { return hostility.reply(answers.answer(request)); },
                    [&](const std::string& /*request*/, const std::string& reply) {
                        return hostility.after(reply);
                    })}}});
        std::cout << "listening on " << server_options.address << ":" << server.port() << std::endl;
        stop_signals.wait();
        server.stop();
    } catch (const std::exception& error) {
        std::cerr << "fake_vk_server: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
