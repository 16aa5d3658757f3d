// Where the time of a first search goes, step by step, in a fresh process: the same calls the
// client makes one after the other, each timed on its own. bench/system_roots.py runs it against
// the stand-in api.vk.com with the system's roots and sets the steps out as the budget table.
//   bench_first_search_budget USER_ID FILE [libcurl]   (token from VK_ACCESS_TOKEN; the moment the
//   parent started it, in CLOCK_MONOTONIC nanoseconds, from VKF_BENCH_SPAWNED_NS)
// With "libcurl" the TLS stack is loaded as the client loaded it before it spoke to OpenSSL
// itself: libcurl.so.4 and its global start; the later steps are then the same.
// Prints "budget.<step>_ms X" lines.
#include "base/file_descriptor.h"
#include "base/shared_library.h"
#include "bench/timing.h"
#include "export/friend_list_text.h"
#include "export/safe_file_write.h"
#include "friends/friend_record.h"
#include "http/body_charset.h"
#include "http/host_lookup.h"
#include "http/http_reply_parser.h"
#include "http/request_address.h"
#include "http/tls_library.h"
#include "lookup/friend_search.h"
#include "lookup/vk_addresses.h"
#include "token/access_token.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using vkf::bench::Clock;

// Milliseconds since the parent started this process, on the clock Python's monotonic uses.
double since_spawn_ms() {
    const char* spawned = std::getenv("VKF_BENCH_SPAWNED_NS");
    if (spawned == nullptr) {
        return 0;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double now_ns = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    return (now_ns - std::strtod(spawned, nullptr)) / 1e6;
}

// Times each step from the end of the one before.
class Steps {
  public:
    void done(const std::string& step) {
        vkf::bench::print_figure("budget." + step + "_ms", vkf::bench::elapsed_ms(last_));
        last_ = Clock::now();
    }

  private:
    Clock::time_point last_ = Clock::now();
};

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double process_start = since_spawn_ms();
    if (argc < 3) {
        vkf::bench::complain("usage: bench_first_search_budget USER_ID FILE [libcurl]");
        return 2;
    }
    try {
        vkf::bench::print_figure("budget.process_start_ms", process_start);
        Steps steps;
        const std::string token = vkf::read_access_token();
        steps.done("token");
        const bool old_route = argc > 3 && std::string(argv[3]) == "libcurl";
        const vkf::SharedLibrary loaded(old_route ? "libcurl.so.4" : "libssl.so.3", false);
        check(loaded.is_open(), "the TLS stack did not load");
        if (old_route) {
            int (*global_init)(long) = nullptr;
            check(loaded.look_up("curl_global_init", global_init) && global_init(3) == 0, "no libcurl start");
        }
        steps.done("tls_load");
        const vkf::TlsLibrary tls("libssl.so.3", vkf::TlsSettings{});
        const vkf::TlsApi& api = tls.api();
        steps.done("tls_start");

        const vkf::Address address = vkf::parse_https_address(vkf::friends_get_url(argv[1], token));
        vkf::HostLookup lookup(address.host, address.port);
        const vkf::AddressList hosts = lookup.addresses(Clock::now() + std::chrono::seconds(10));
        steps.done("resolve");
        const vkf::FileDescriptor fd(::socket(hosts->ai_family, hosts->ai_socktype, hosts->ai_protocol));
        check(fd.valid() && ::connect(fd.get(), hosts->ai_addr, hosts->ai_addrlen) == 0, "no connection");
        steps.done("connect");
        std::string server_name = address.host;  // OpenSSL's call takes it as writable
        const std::unique_ptr<SSL, void (*)(SSL*)> ssl(api.ssl_new(tls.context()), api.ssl_free);
        check(ssl && api.set_fd(ssl.get(), fd.get()) == 1 &&
                  api.ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           server_name.data()) == 1 &&
                  api.set1_host(ssl.get(), address.host.c_str()) == 1 && api.connect(ssl.get()) == 1,
              "no handshake");
        steps.done("handshake");

        const std::string request = vkf::request_text(address, {});
        std::size_t sent = 0;
        check(api.write(ssl.get(), request.data(), request.size(), &sent) == 1, "the request did not go out");
        vkf::HttpReplyParser reply;
        std::array<char, 65536> buffer{};
        while (!reply.done()) {
            std::size_t received = 0;
            check(api.read(ssl.get(), buffer.data(), buffer.size(), &received) == 1, "the reply broke off");
            reply.take(std::string_view(buffer.data(), received));
        }
        steps.done("transfer");
        std::string body = vkf::decode_body(reply.take_body(), reply.content_type());
        TUsers users;
        vkf::search_friends(
            argv[1], token, [&](const std::string&, std::string_view) { return std::move(body); }, users,
            [](std::int32_t) {});
        steps.done("reading");
        vkf::write_file_safely(argv[2], vkf::friend_list_text(users));
        steps.done("file");
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_first_search_budget: ") + error.what());
        return 1;
    }
    return 0;
}
