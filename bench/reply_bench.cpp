// How much reading a reply into records costs on top of parsing it: search_friends with a GET
// that hands back a prepared reply, against boost::json::parse of the same text.
#include "friends/friend_record.h"
#include "bench/synthetic_reply.h"
#include "lookup/friend_search.h"
#include "lookup/json_reader.h"
#include "lookup/reply_reader.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <map>
#include <string>

namespace {

const std::string& reply_for(int friends) {
    static std::map<int, std::string> replies;
    auto [it, fresh] = replies.try_emplace(friends);
    if (fresh) {
        it->second = vkf::bench::friends_reply(friends);
    }
    return it->second;
}

void BM_SearchFriends(benchmark::State& state) {
    const std::string& reply = reply_for(static_cast<int>(state.range(0)));
    const vkf::HttpGet get = [&](const std::string&) { return reply; };
    TUsers users;
    std::string caption;
    for (auto _ : state) {
        vkf::search_friends("1", "token", get, users, [&](const std::string& c) { caption = c; });
        benchmark::DoNotOptimize(users.data());
    }
    if (users.size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("wrong number of records");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
    state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
}

void BM_BareParse(benchmark::State& state) {
    const std::string& reply = reply_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        boost::json::value parsed = boost::json::parse(reply);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
    state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
}

// The parse alone, as the search does it (into one arena), to tell parsing from record building.
void BM_DocumentParse(benchmark::State& state) {
    const std::string& reply = reply_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const vkf::JsonDocument parsed = vkf::JsonDocument::parse(reply);
        benchmark::DoNotOptimize(&parsed.root());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}

// Turning an already parsed reply into records, the part the search adds to the parse.
void BM_RecordsFromDocument(benchmark::State& state) {
    const std::string& reply = reply_for(static_cast<int>(state.range(0)));
    const vkf::JsonDocument parsed = vkf::JsonDocument::parse(reply);
    TUsers users;
    for (auto _ : state) {
        users.clear();
        vkf::read_friends_reply(parsed, users, [](const std::string&) {});
        benchmark::DoNotOptimize(users.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}

BENCHMARK(BM_SearchFriends)->Arg(5000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParse)->Arg(5000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentParse)->Arg(5000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsFromDocument)->Arg(5000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
