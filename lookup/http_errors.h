#pragma once
// The texts a failed request shows to the user, one definition each.
#include <stdexcept>
#include <string>

namespace vkf {

// A failed request; what() is the sentence the user reads.
class HttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* could_not_load_ssl = "Could not load SSL library.";
inline constexpr const char* closed_gracefully = "Connection Closed Gracefully.";
inline constexpr const char* max_line_length_exceeded = "Max line length exceeded.";
inline constexpr const char* read_timed_out = "Read timed out.";
inline constexpr const char* request_took_too_long = "The server took too long to send its reply.";
inline constexpr const char* reply_too_large = "The server's reply is too large.";
inline constexpr const char* headers_too_large = "The server's reply headers are too large.";
inline constexpr const char* not_an_https_address = "Only https addresses can be requested.";

// "Error resolving host <host>: Error (<code>)" with the resolver's result code.
std::string resolve_error_message(const std::string& host, int code);

// "Socket Error # <n>" CR LF and the text for that error number.
std::string socket_error_message(int error_number);

// "The server's reply could not be read: " and libcurl's description of what was wrong.
std::string unreadable_reply_message(const std::string& description);

// "Error connecting with SSL." LF and the TLS library's description.
std::string ssl_error_message(const std::string& description);

}  // namespace vkf
