/*
 * Builds a friends.get reply as JSON text by plain appending, with nothing random, so the same
 * count gives the same bytes in each run. The names need no escaping, as they hold no quotes or
 * backslashes.
 */
#include "bench/synthetic_reply.h"

#include <array>

namespace vkf::bench {

namespace {

constexpr std::array<const char*, 6> first_names{"Александр", "Мария", "Ivan",
                                                 "Екатерина", "Ольга", "Дмитрий"};
constexpr std::array<const char*, 6> last_names{
    "Константинопольский", "Иванова", "Petrov", "Смирнова", "Ким", "Фёдоров"};

}  // namespace

std::string friends_reply(int friends) {
    std::string reply = R"({"response":{"count":)" + std::to_string(friends) + R"(,"items":[)";
    // An estimate made up front to spare regrowth: 5000 friends reserve 950,064 bytes.
    reply.reserve(static_cast<std::size_t>(friends) * 190 + 64);
    for (int i = 0; i < friends; ++i) {
        // The LL keeps the product in 64 bits. Friend 1 gets 107919, friend 97 gets 3000868143.
        const long long id = 100000 + 7919LL * i + (i % 97 == 0 ? 3000000000LL : 0);
        const bool closed = i % 3 == 0;
        reply += i > 0 ? ",{" : "{";
        reply += R"("id":)" + std::to_string(id);
        reply += R"(,"first_name":")" + std::string(first_names.at(static_cast<std::size_t>(i % 6)));
        // Moves on once per six friends, giving 36 different full names before repeating.
        reply += R"(","last_name":")" + std::string(last_names.at(static_cast<std::size_t>((i / 6) % 6)));
        reply += R"(","can_access_closed":)" + std::string(closed ? "false" : "true");
        reply += R"(,"is_closed":)" + std::string(closed ? "true" : "false");
        reply +=
            R"(,"track_code":"a1b2c3d4)" + std::to_string(i) + R"(Xq7-LmNoPqRsTuVwXyZ0123456789abcdef"})";
    }
    reply += "]}}";
    return reply;
}

}  // namespace vkf::bench
