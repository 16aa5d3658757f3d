/*
 * Turns a GLib parse error into one line: "Unknown option -5" leaves -5 after the prefix, a valid
 * member id, so the hint is added; -x gets none.
 */
#include "cli/option_problem.h"

#include "base/safe_text.h"
#include "cli/member_id.h"

#include <string_view>

namespace vkf {

std::string option_problem(const GError& error) {
    std::string message = single_line(error.message);
    constexpr std::string_view unknown = "Unknown option ";
    if (message.starts_with(unknown) &&
        !member_id_problem(std::string_view(message).substr(unknown.size()))) {
        message += " (put negative ids after \"--\")";
    }
    return message;
}

}  // namespace vkf
