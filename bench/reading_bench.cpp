// What reading a reply into records costs next to parsing it: search_friends with a GET that
// hands over a prepared reply (as the client hands over the body it received), against a bare
// Boost.JSON parse of the same text; and the document road's parse and records apart.
//   bench_reading [ROUNDS]   prints reading.<friends>.<figure> lines
#include "bench/synthetic_reply.h"
#include "bench/timing.h"
#include "friends/friend_record.h"
#include "lookup/document_reply_reader.h"
#include "lookup/friend_search.h"
#include "lookup/json_reader.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void measure(int friends, int rounds) {
    const std::string reply = vkf::bench::friends_reply(friends);
    std::string handed_over;
    const vkf::HttpGet get = [&](const std::string& /*url*/, std::string_view /*secret*/) {
        return std::move(handed_over);
    };
    TUsers users;
    std::int32_t count = -1;
    const vkf::JsonDocument parsed = vkf::JsonDocument::parse(reply);
    TUsers records;
    std::size_t values = 0;
    const int batch = friends <= 5000 ? 5 : 1;
    const std::vector<vkf::bench::Contender> contenders{
        {"search", [&] { vkf::search_friends("1", "token", get, users, [&](std::int32_t c) { count = c; }); },
         [&] { handed_over = reply; }, 1},
        // The library's one-call parse, as a program without records of its own would use it.
        {"bare_parse", [&] { values += boost::json::parse(reply).as_object().size(); }, {}, batch},
        // The same into one arena released at once: the quickest plain use of the library.
        {"bare_arena_parse",
         [&] {
             values += boost::json::parse(
                           reply, boost::json::make_shared_resource<boost::json::monotonic_resource>())
                           .as_object()
                           .size();
         },
         {},
         batch},
        // The road through the whole document, which the search takes for a reply of another shape:
        // its two steps apart.
        {"document_parse",
         [&] { values += vkf::JsonDocument::parse(reply).root().as_object().size(); },
         {},
         batch},
        {"records", [&] { vkf::read_friends_document(parsed, records, [](std::int32_t) {}); },
         [&] { records = TUsers(); }, 1},
    };
    const auto medians = vkf::bench::interleaved_medians(contenders, rounds);
    if (users.size() != static_cast<std::size_t>(friends) || records.size() != users.size() || values == 0 ||
        count != friends) {
        throw std::runtime_error("the search did not read every friend");
    }
    const std::string prefix = "reading." + std::to_string(friends) + ".";
    vkf::bench::print_figure(prefix + "reply_bytes", static_cast<double>(reply.size()));
    vkf::bench::print_medians(prefix, medians);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int rounds = vkf::bench::rounds_from_arguments(argc, argv, 11);
        measure(5000, rounds);
        measure(100000, rounds);
        // A million friends (185 MB of reply) take seconds a round: fewer rounds there.
        measure(1000000, std::max(3, rounds / 4));
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_reading: ") + error.what());
        return 1;
    }
    return 0;
}
