#include "lookup/vk_addresses.h"

namespace vkf {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The token goes in already encoded or masked; the rest of the address is the same either way.
std::string address(std::string_view user_input, std::string_view token_part) {
    std::string url = "https://";
    url += ApiHost;
    url += "/method/friends.get?user_id=";
    url += percent_encode(user_input);
    url += "&fields=name&access_token=";
    url += token_part;
    url += "&v=5.130";
    return url;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4U];
            encoded += hex[c & 0xFU];
        }
    }
    return encoded;
}

std::string friends_get_url(std::string_view user_input, std::string_view access_token) {
    return address(user_input, percent_encode(access_token));
}

std::string masked_friends_get_url(std::string_view user_input) {
    return address(user_input, token_mask);
}

}  // namespace vkf
