#include "http/http_errors.h"

#include "base/owner.h"
#include "base/safe_text.h"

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

// The server chose the name: a message quotes no more of it than of any text from the server,
// and shows anything but printable ASCII (charset names are ASCII) as '?'.
std::string printable(std::string name) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            c = '?';
        }
    }
    return length_capped(name);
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

std::string invalid_charset_text_message(const std::string& charset) {
    return "The server's reply is not valid " + printable(charset) + " text.";
}

std::string unknown_charset_message(const std::string& charset) {
    return "The server's reply uses an unknown character set: " + printable(charset) + ".";
}

std::string setup_error_message(const std::string& description) {
    return "The HTTPS client could not be set up: " + description;
}

std::string transfer_failure_message(int os_errno, const std::string& description) {
    if (os_errno != 0) {
        return socket_error_message(os_errno);
    }
    return unreadable_reply_message(description);
}

}  // namespace vkf
