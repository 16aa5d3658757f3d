// A 5,000-friend reply (about 0.9 MB) fetched from a local TLS server by the real HTTPS client
// and by libcurl alone, on kept connections and on new ones, in one process and one run. The
// client's roots are the server's test CA here; bench/system_roots.py measures with the system's.
//   bench_transfer [ROUNDS]   prints transfer.<figure> lines
#include "bench/bare_fetch.h"
#include "bench/search_fixture.h"
#include "bench/timing.h"
#include "friends/friend_record.h"
#include "http/http_client.h"
#include "lookup/friend_search.h"

#include <curl/curl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int friends = 5000;

vkf::HttpClientOptions client_options(const vkf::bench::LocalApi& api) {
    vkf::HttpClientOptions options;
    options.connect_to = vkf::Endpoint{"127.0.0.1", api.port()};
    options.tls.ca_file = api.ca_file();
    return options;
}

void run(int rounds) {
    const std::string reply = vkf::bench::friends_reply(friends);
    const vkf::bench::LocalApi api(reply);
    const std::string url = vkf::bench::friends_url();
    const std::string ca_file = api.ca_file().string();

    // The window's one client, kept for the run; it also keeps libcurl and OpenSSL loaded, so a
    // client made for one request below pays for its connection and not for loading them.
    vkf::HttpClient client(client_options(api));
    client.get(vkf::bench::warm_up_url());
    vkf::bench::BareFetch bare("127.0.0.1", api.port(), ca_file);
    bare.fetch(vkf::bench::warm_up_url());

    TUsers users;
    std::int32_t count = 0;
    std::size_t bytes = 0;
    const vkf::HttpGet get = [&](const std::string& address, std::string_view secret) {
        return client.get(address, secret);
    };
    const std::vector<vkf::bench::Contender> contenders{
        {"get_kept", [&] { bytes = client.get(url).size(); }, {}, 1},
        {"bare_kept", [&] { bytes = bare.fetch(url).size(); }, {}, 1},
        {"search_kept",
         [&] {
             vkf::search_friends("1", vkf::bench::bench_token, get, users,
                                 [&](std::int32_t c) { count = c; });
         },
         {},
         1},
        {"get_fresh",
         [&] {
             vkf::HttpClient fresh(client_options(api));
             bytes = fresh.get(url).size();
         },
         {},
         1},
        {"bare_fresh",
         [&] {
             vkf::bench::BareFetch fresh("127.0.0.1", api.port(), ca_file);
             bytes = fresh.fetch(url).size();
         },
         {},
         1},
    };
    const auto medians = vkf::bench::interleaved_medians(contenders, rounds);
    if (bytes != reply.size() || users.size() != static_cast<std::size_t>(friends)) {
        throw std::runtime_error("a transfer did not bring the whole reply");
    }
    vkf::bench::print_figure("transfer.reply_bytes", static_cast<double>(reply.size()));
    vkf::bench::print_medians("transfer.", medians);
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    try {
        run(vkf::bench::rounds_from_arguments(argc, argv, 31));
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_transfer: ") + error.what());
        status = 1;
    }
    curl_global_cleanup();
    return status;
}
