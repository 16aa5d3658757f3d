// A history for the graph benchmark: MEMBERS members of FRIENDS friends each, one night, recorded
// as vkfriends-export --history records it. Friends come from a pool of 100,000 people, so that
// each is on about three lists and common has something to find.
//   bench_graph_history FILE [MEMBERS] [FRIENDS]   defaults 1000, 300
#include "friends/friend_builder.h"
#include "history/history_recorder.h"
#include "history/history_time.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr std::array<const char*, 4> first_names{"Александр", "Мария", "Ivan", "Екатерина"};
constexpr std::array<const char*, 4> last_names{"Константинопольский", "Иванова", "Petrov", "Ким"};
constexpr std::int64_t pool = 100000;
constexpr std::int64_t member_step = 7919;  // prime: members' lists start far apart in the pool
constexpr std::int64_t friend_step = 331;   // 331 x 300 < 100,000: a member's friends are distinct

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_graph_history FILE [MEMBERS] [FRIENDS]\n";
        return 2;
    }
    const int members = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 1000;
    const int friends = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 300;
    try {
        vkf::HistoryRecorder recorder(argv[1]);
        const auto night = *vkf::parse_when("2026-03-01T03:00:00Z");
        for (int m = 0; m < members; ++m) {
            TUsers users;
            for (int k = 0; k < friends; ++k) {
                const std::int64_t id = 200000000 + (m * member_step + k * friend_step) % pool;
                const auto i = static_cast<std::size_t>(id);
                users.push_back(vkf::make_friend(id, first_names.at(i % 4), last_names.at((i / 4) % 4)));
            }
            recorder.record(std::to_string(100000000 + m), night, friends, users);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
