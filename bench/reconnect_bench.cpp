// A search on a new connection later in the run, against one on a kept connection plus what a
// bare handshake costs, with the client trusting the system's roots as the product does. Runs
// where api.vk.com is the stand-in and its CA is among the system's roots (bench/system_roots.py
// sets that up in a private namespace).
//   bench_reconnect CA_FILE [ROUNDS]   prints reconnect.<figure> lines
// CA_FILE is the stand-in's CA alone: the bare handshake trusts just that one root.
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

void run(const std::string& ca_file, int rounds) {
    vkf::HttpClient client{vkf::HttpClientOptions{}};
    const vkf::HttpGet get = [&](const std::string& url, std::string_view secret) {
        return client.get(url, secret);
    };
    TUsers users;
    std::int32_t count = 0;
    const auto search = [&] {
        vkf::search_friends("1", vkf::bench::bench_token, get, users, [&](std::int32_t c) { count = c; });
    };
    search();  // libraries loaded and roots read once, as after the run's first search
    const std::string url = vkf::bench::friends_url();
    const std::vector<vkf::bench::Contender> contenders{
        // The server closes after the short reply, so the timed search needs a new connection.
        {"search_new_connection", search, [&] { client.get(vkf::bench::closing_url()); }, 1},
        {"search_kept_connection", search, {}, 1},
        {"handshake", [&] { vkf::bench::BareFetch("127.0.0.1", 443, ca_file).handshake(url); }, {}, 1},
    };
    const auto medians = vkf::bench::interleaved_medians(contenders, rounds);
    if (users.empty()) {
        throw std::runtime_error("the search brought no friends");
    }
    vkf::bench::print_medians("reconnect.", medians);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        vkf::bench::complain("usage: bench_reconnect CA_FILE [ROUNDS]");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    try {
        run(argv[1], argc > 2 ? vkf::bench::positive_number(argv[2], 31) : 31);
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_reconnect: ") + error.what());
        status = 1;
    }
    curl_global_cleanup();
    return status;
}
