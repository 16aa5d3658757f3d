#pragma once
// Messages about a reply quote pieces of it; a service that echoes the token back (where a number
// should be, say) must not get it, whole or cut short, into an error message.
#include "base/text.h"
#include "lookup/vk_api_error.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vkf {

// Runs `read`; a failure whose message shows the token is thrown again with the token masked (a
// refusal keeps its code, so a caller may still wait and ask again on "too many requests"). Any
// other failure goes on as it was.
template <typename Read>
void with_token_masked(const std::string& access_token, const Read& read) {
    try {
        read();
    } catch (const std::exception& error) {
        const std::string_view message = error.what();
        std::string masked = mask_token(message, access_token);
        if (masked == message) {
            throw;
        }
        if (const auto* refusal = dynamic_cast<const VkApiError*>(&error)) {
            throw VkApiError(refusal->code(), masked);
        }
        throw std::runtime_error(masked);
    }
}

}  // namespace vkf
