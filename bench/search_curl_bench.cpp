// The yardstick for bench_search: libcurl alone fetching the same address from the same local
// server, with the same TLS checks, into a string. Linked to libcurl directly, unlike the product.
#include "base/owner.h"

#include "bench/search_fixture.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int friends = 5000;

vkf::bench::LocalApi& api() {
    static vkf::bench::LocalApi server(vkf::bench::friends_reply(friends));
    return server;
}

using Easy = vkf::Owner<CURL, &curl_easy_cleanup>;
using List = vkf::Owner<curl_slist, &curl_slist_free_all>;

std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// A bare fetch: the address, where to connect, which CA to trust, TLS 1.2 or later, a string for
// the body. Nothing else.
class BareFetch {
  public:
    BareFetch() : handle_(curl_easy_init()) {
        const std::string connect_to = "api.vk.com:443:127.0.0.1:" + std::to_string(api().port());
        connect_to_.reset(curl_slist_append(nullptr, connect_to.c_str()));
        curl_easy_setopt(handle_.get(), CURLOPT_URL, url_.c_str());
        curl_easy_setopt(handle_.get(), CURLOPT_CONNECT_TO, connect_to_.get());
        curl_easy_setopt(handle_.get(), CURLOPT_CAINFO, api().ca_file().c_str());
        curl_easy_setopt(handle_.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(handle_.get(), CURLOPT_PROXY, "");
        curl_easy_setopt(handle_.get(), CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(handle_.get(), CURLOPT_WRITEDATA, &body_);
    }

    const std::string& fetch() {
        body_.clear();
        if (curl_easy_perform(handle_.get()) != CURLE_OK) {
            throw std::runtime_error("the bare fetch failed");
        }
        return body_;
    }

  private:
    std::string url_ = vkf::bench::friends_url();
    std::string body_;
    List connect_to_;
    Easy handle_;
};

void BM_BareCurlReusedConnection(benchmark::State& state) {
    BareFetch fetch;
    std::size_t bytes = fetch.fetch().size();
    for (auto _ : state) {
        bytes = fetch.fetch().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_BareCurlFreshConnection(benchmark::State& state) {
    BareFetch warm;  // keeps libcurl's global state and OpenSSL set up, as for the product
    warm.fetch();
    std::size_t bytes = 0;
    for (auto _ : state) {
        BareFetch fetch;
        bytes = fetch.fetch().size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_BareCurlReusedConnection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCurlFreshConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
