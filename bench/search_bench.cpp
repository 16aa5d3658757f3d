// A whole search through the real HTTPS client against a local TLS server: 5,000 friends in a
// reply of about 0.9 MB, on a connection opened for the search and on one kept from the last.
// bench_search_curl fetches the same address with libcurl alone; scripts/bench sets them side by side.
#include "friends/friend_record.h"
#include "bench/search_fixture.h"
#include "lookup/friend_search.h"
#include "lookup/http_client.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr int friends = 5000;

vkf::bench::LocalApi& api() {
    static vkf::bench::LocalApi server(vkf::bench::friends_reply(friends));
    return server;
}

vkf::HttpClientOptions client_options() {
    vkf::HttpClientOptions options;
    options.connect_to = vkf::Endpoint{"127.0.0.1", api().port()};
    options.tls.ca_file = api().ca_file();
    return options;
}

// Keeps libcurl and OpenSSL loaded between clients, as the window's one client does for the run,
// so that a fresh connection costs the connection and not the loading of the libraries.
vkf::HttpClient& pinned_client() {
    static vkf::HttpClient client(client_options());
    static const std::string warm = client.get(vkf::bench::warm_up_url());
    return client;
}

void search(vkf::HttpClient& client, TUsers& users, std::string& label) {
    const vkf::HttpGet get = [&](const std::string& url) { return client.get(url); };
    vkf::search_friends("1", vkf::bench::bench_token, get, users, [&](const std::string& c) { label = c; });
}

void check(benchmark::State& state, const TUsers& users, std::size_t body_bytes) {
    if (users.size() != static_cast<std::size_t>(friends)) {
        state.SkipWithError("the search did not bring every friend");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body_bytes));
    state.counters["reply_MB"] = static_cast<double>(body_bytes) / 1e6;
}

void BM_SearchReusedConnection(benchmark::State& state) {
    vkf::HttpClient& client = pinned_client();
    TUsers users;
    std::string label;
    search(client, users, label);  // the connection is open before timing starts
    for (auto _ : state) {
        search(client, users, label);
    }
    check(state, users, vkf::bench::friends_reply(friends).size());
}

void BM_SearchFreshConnection(benchmark::State& state) {
    pinned_client();
    TUsers users;
    std::string label;
    for (auto _ : state) {
        vkf::HttpClient client(client_options());
        search(client, users, label);
    }
    check(state, users, vkf::bench::friends_reply(friends).size());
}

// The transfer alone, to tell the client's share from the reading of the reply.
void BM_GetReusedConnection(benchmark::State& state) {
    vkf::HttpClient& client = pinned_client();
    const std::string url = vkf::bench::friends_url();
    std::size_t bytes = client.get(url).size();
    for (auto _ : state) {
        bytes = client.get(url).size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_GetFreshConnection(benchmark::State& state) {
    pinned_client();
    const std::string url = vkf::bench::friends_url();
    std::size_t bytes = 0;
    for (auto _ : state) {
        vkf::HttpClient client(client_options());
        bytes = client.get(url).size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_SearchReusedConnection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchFreshConnection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetReusedConnection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetFreshConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
