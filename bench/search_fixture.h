#pragma once
// What the search benchmarks share: a friends.get reply shaped like the service's, and a local
// TLS server that answers with it over kept-alive connections.
#include "bench/synthetic_reply.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_server.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vkf::bench {

// A token-shaped stand-in; nothing here reaches the service.
inline constexpr const char* bench_token =
    "0123456789abcdefaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaafedcba9876543210";

// The whole reply on the wire: status line, headers, body.
std::string http_reply(const std::string& body);

// The friends.get address the product builds for user 1, with the stand-in token.
std::string friends_url();

// The address of the reply LocalApi keeps short (user 0).
std::string warm_up_url();

// The address of a short reply after which LocalApi closes the connection (user 2).
std::string closing_url();

// Answers friends.get for user_id=0 with an empty list (for warming up a connection), for
// user_id=2 with an empty list and "Connection: close" (so that the next request needs a new
// connection), and every other request with `body`. Its certificate, for api.vk.com and
// 127.0.0.1, comes from a CA of its own; `port` 0 takes any free one.
class LocalApi {
  public:
    explicit LocalApi(const std::string& body, int port = 0);
    ~LocalApi();
    LocalApi(const LocalApi&) = delete;
    LocalApi& operator=(const LocalApi&) = delete;
    LocalApi(LocalApi&&) = delete;
    LocalApi& operator=(LocalApi&&) = delete;

    [[nodiscard]] int port() const { return server_->port(); }
    [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_.ca_file(); }

  private:
    test::TempDir dir_;
    test::TestCa ca_{dir_.path()};
    std::unique_ptr<test::TlsServer> server_;
};

}  // namespace vkf::bench
