/*
 * Builds the addresses for friends.get and execute, with the real token or with token_mask in its
 * place. Both forms of an address come from one private builder, address or execute_address, so
 * they differ in the token part alone. The builders encode the user's input and the code
 * themselves but paste the token part in as given, so a caller with a real token must put it
 * through percent_encode first.
 */
#include "lookup/vk_addresses.h"

namespace vkf {
namespace {

// Written as ranges because isalnum depends on the locale; bytes from 0x80 up match none of them
// and get encoded.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The token goes in already encoded or masked; the rest of the address is the same either way.
// Only a later page has an offset.
std::string address(std::string_view user_input, std::int32_t offset, std::string_view token_part) {
    std::string url = "https://";
    url += ApiHost;
    url += "/method/friends.get?user_id=";
    url += percent_encode(user_input);
    url += "&fields=name";
    if (offset != 0) {
        url += "&offset=" + std::to_string(offset);
    }
    url += "&access_token=";
    url += token_part;
    url += "&v=5.130";
    return url;
}

std::string execute_address(std::span<const FriendsCall> calls, std::string_view token_part) {
    std::string url = "https://";
    url += ApiHost;
    url += "/method/execute?code=";
    url += percent_encode(execute_code(calls));
    url += "&access_token=";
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
        // Where char is signed, a byte past ASCII is negative and its shifted value could not
        // serve as an index into hex.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            // The high four bits give the first digit and the low four the second: '/' is 0x2F and
            // becomes "%2F".
            encoded += hex[c >> 4U];
            encoded += hex[c & 0xFU];
        }
    }
    return encoded;
}

std::string friends_get_url(std::string_view user_input, std::string_view access_token) {
    return address(user_input, 0, percent_encode(access_token));
}

std::string masked_friends_get_url(std::string_view user_input) {
    return address(user_input, 0, token_mask);
}

std::string friends_page_url(std::string_view user_input, std::int32_t offset,
                             std::string_view access_token) {
    return address(user_input, offset, percent_encode(access_token));
}

std::string masked_friends_page_url(std::string_view user_input, std::int32_t offset) {
    return address(user_input, offset, token_mask);
}

std::string execute_code(std::span<const FriendsCall> calls) {
    std::string code = "return [";
    for (const FriendsCall& call : calls) {
        // Comparing addresses finds the first call without a counter, so a comma precedes every
        // call but that one. With no calls the code is "return [];".
        if (&call != calls.data()) {
            code += ',';
        }
        const std::string id = std::to_string(call.user_id);
        const std::string offset = std::to_string(call.offset);
        // Each result goes back under the member and the place it was asked for, so that the reader
        // can tell a list from another request's.
        code.append(R"({"id":)").append(id).append(R"(,"offset":)").append(offset);
        code.append(R"(,"friends":API.friends.get({"user_id":)").append(id).append(R"(,"fields":"name")");
        // The label written above carries the offset even when it is 0; the call's own parameters
        // name it just for a later page.
        if (call.offset != 0) {
            code.append(R"(,"offset":)").append(offset);
        }
        code += "})}";
    }
    code += "];";
    return code;
}

std::string execute_url(std::span<const FriendsCall> calls, std::string_view access_token) {
    return execute_address(calls, percent_encode(access_token));
}

std::string masked_execute_url(std::span<const FriendsCall> calls) {
    return execute_address(calls, token_mask);
}

}  // namespace vkf
