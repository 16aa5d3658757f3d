#include "lookup/http_errors.h"

#include <array>
#include <cstring>
#include <utility>

namespace vkf {

namespace {

// Texts for the errors a user is most likely to meet; other numbers get the system's text.
std::string socket_error_text(int error_number) {
    static constexpr std::array<std::pair<int, const char*>, 7> known{{
        {111, "Connection refused."},
        {110, "Connection timed out."},
        {104, "Connection reset by peer."},
        {101, "Network is unreachable."},
        {113, "No route to host."},
        {112, "Host is down."},
        {100, "Network is down."},
    }};
    for (const auto& [number, text] : known) {
        if (number == error_number) {
            return text;
        }
    }
    std::array<char, 256> buffer{};
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer.data(), buffer.size());
    std::string sentence = text != nullptr ? text : "Unknown error";
    if (sentence.empty() || sentence.back() != '.') {
        sentence += '.';
    }
    return sentence;
}

}  // namespace

std::string resolve_error_message(const std::string& host, int code) {
    return "Error resolving host " + host + ": Error (" + std::to_string(code) + ")";
}

std::string socket_error_message(int error_number) {
    return "Socket Error # " + std::to_string(error_number) + "\r\n" + socket_error_text(error_number);
}

std::string unreadable_reply_message(const std::string& description) {
    return "The server's reply could not be read: " + description;
}

std::string ssl_error_message(const std::string& description) {
    return "Error connecting with SSL.\n" + description;
}

}  // namespace vkf
