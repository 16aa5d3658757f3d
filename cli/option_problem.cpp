#include "cli/option_problem.h"

#include "cli/member_id.h"
#include "cli/terminal_text.h"

#include <string_view>

namespace vkf {

std::string option_problem(const GError& error) {
    std::string message = one_line(error.message);
    constexpr std::string_view unknown = "Unknown option ";
    if (message.starts_with(unknown) &&
        !member_id_problem(std::string_view(message).substr(unknown.size()))) {
        message += " (put negative ids after \"--\")";
    }
    return message;
}

}  // namespace vkf
