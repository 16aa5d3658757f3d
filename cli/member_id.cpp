/*
 * Checks, normalises and deduplicates member ids as text, without converting them to numbers. Text
 * has to pass member_id_problem first, since canonical_member_id strips zeros without looking for
 * stray characters. without_repeats compares exact spelling, so 7 and 007 count as one only when
 * both are already canonical.
 */
#include "cli/member_id.h"

#include "base/safe_text.h"

#include <algorithm>
#include <unordered_set>

namespace vkf {

std::optional<std::string> member_id_problem(std::string_view text) {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                           [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits) {
        return quoted_single_line(text) +
               " is not a member id: an id is decimal digits, with \"-\" in front for a negative one";
    }
    if (digits.size() > max_id_digits) {
        return quoted_single_line(text) + " is not a member id: it has more than " +
               std::to_string(max_id_digits) + " digits";
    }
    return std::nullopt;
}

std::string canonical_member_id(std::string_view id) {
    const bool negative = id.starts_with('-');
    std::string_view digits = negative ? id.substr(1) : id;
    const std::size_t first = digits.find_first_not_of('0');
    // Zeros alone leave no significant digit, so the sign is dropped too and -0 becomes 0.
    if (first == std::string_view::npos) {
        return "0";
    }
    digits.remove_prefix(first);
    std::string canonical;
    canonical.reserve(digits.size() + 1);
    if (negative) {
        canonical.push_back('-');
    }
    canonical.append(digits);
    return canonical;
}

std::vector<std::string> without_repeats(const std::vector<std::string>& ids) {
    std::vector<std::string> unique;
    unique.reserve(ids.size());
    // The views point into ids, which stays unchanged during the loop; insert reports false for a
    // repeat.
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : ids) {
        if (seen.insert(id).second) {
            unique.push_back(id);
        }
    }
    return unique;
}

}  // namespace vkf
