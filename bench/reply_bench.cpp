// How much reading a reply into records costs on top of parsing it: search_friends with a GET
// that hands back a prepared reply, against boost::json::parse of the same text.
#include "app/users.h"
#include "lookup/friend_search.h"
#include "lookup/json_reader.h"
#include "lookup/reply_reader.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <map>
#include <string>

namespace {

const char* const first_names[] = {"Александр", "Мария", "Ivan", "Екатерина", "Ольга", "Дмитрий"};
const char* const last_names[] = {"Константинопольский", "Иванова", "Petrov", "Смирнова", "Ким", "Фёдоров"};

// A reply shaped like the service's: ids past 2^31 here and there, Cyrillic names, the
// can_access_closed/is_closed flags and a track_code on every friend (about 180 bytes each).
std::string make_reply(int friends) {
    std::string reply = R"({"response":{"count":)" + std::to_string(friends) + R"(,"items":[)";
    reply.reserve(static_cast<std::size_t>(friends) * 190 + 64);
    for (int i = 0; i < friends; ++i) {
        const long long id = 100000 + 7919LL * i + (i % 97 == 0 ? 3000000000LL : 0);
        const bool closed = i % 3 == 0;
        reply += i > 0 ? ",{" : "{";
        reply += R"("id":)" + std::to_string(id);
        reply += R"(,"first_name":")" + std::string(first_names[i % 6]);
        reply += R"(","last_name":")" + std::string(last_names[(i / 6) % 6]);
        reply += R"(","can_access_closed":)" + std::string(closed ? "false" : "true");
        reply += R"(,"is_closed":)" + std::string(closed ? "true" : "false");
        reply += R"(,"track_code":"a1b2c3d4)" + std::to_string(i) + R"(Xq7-LmNoPqRsTuVwXyZ0123456789abcdef")";
        reply += "}";
    }
    reply += "]}}";
    return reply;
}

const std::string& reply_for(int friends) {
    static std::map<int, std::string> replies;
    auto [it, fresh] = replies.try_emplace(friends);
    if (fresh) {
        it->second = make_reply(friends);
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
