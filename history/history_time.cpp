/*
 * Converts between whole UTC seconds and their written form. Reading goes by fixed positions:
 * parse_when hands the first ten characters to parse_day, then checks the separators of the clock
 * part, and both take their numbers through number_at. Text that does not fit comes back as an
 * empty optional, not as an exception.
 */
#include "history/history_time.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace vkf {

namespace {

// `digits` decimal digits at `at`, nothing else.
std::optional<int> number_at(std::string_view text, std::size_t at, std::size_t digits) {
    const std::string_view field = text.substr(at, digits);
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character that is no digit, so "1a" leaves `end` short of the
    // field's end. It does accept a minus, so "-5" would fill a two-digit field and has to be
    // refused by its sign. The size test comes first because front() needs a field that is not
    // empty.
    if (field.size() != digits || error != std::errc{} || end != field.data() + field.size() ||
        field.front() == '-' || field.front() == '+') {
        return std::nullopt;
    }
    return value;
}

std::optional<std::chrono::sys_days> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto year = number_at(text, 0, 4);
    const auto month = number_at(text, 5, 2);
    const auto day = number_at(text, 8, 2);
    if (!year || !month || !day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days{date};
}

}  // namespace

std::string iso_time(HistoryTime time) {
    // Rounding down, not towards zero, keeps the clock part from going negative before 1970:
    // second -1 becomes 1969-12-31 and 23:59:59.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    std::array<char, 32> text{};
    const int size =
        std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return {text.data(), static_cast<std::size_t>(size)};
}

std::optional<HistoryTime> parse_when(std::string_view text) {
    // A shorter text is handed over whole, and parse_day refuses it by its length.
    const auto day = parse_day(text.substr(0, 10));
    if (!day) {
        return std::nullopt;
    }
    if (text.size() == 10) {
        return HistoryTime{*day};
    }
    if (text.size() != 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto hours = number_at(text, 11, 2);
    const auto minutes = number_at(text, 14, 2);
    const auto seconds = number_at(text, 17, 2);
    // number_at gives no negative values, so upper bounds are enough.
    if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59) {
        return std::nullopt;
    }
    return HistoryTime{*day} + std::chrono::hours{*hours} + std::chrono::minutes{*minutes} +
           std::chrono::seconds{*seconds};
}

}  // namespace vkf
