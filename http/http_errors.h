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

// A reply past the size the client takes in: the caller may ask for less at a time.
class ReplyTooLarge : public HttpError {
  public:
    ReplyTooLarge() : HttpError(reply_too_large) {}
};

// What follows "The server's reply could not be read: " when the body breaks its framing.
inline constexpr const char* chunk_size_missing =
    "Illegal or missing hexadecimal sequence in chunked-encoding";
inline constexpr const char* chunk_size_too_long = "Too long hexadecimal number in chunked-encoding";
inline constexpr const char* chunk_malformed = "Malformed encoding found in chunked-encoding";
inline constexpr const char* bad_content_length = "Invalid Content-Length value";

// "Error resolving host <host>: Error (<code>)" with the resolver's result code.
std::string resolve_error_message(const std::string& host, int code);

// "Socket Error # <n>" CR LF and the text for that error number.
std::string socket_error_message(int error_number);

// "The server's reply could not be read: " and a description of what was wrong.
std::string unreadable_reply_message(const std::string& description);

// "Error connecting with SSL." LF and the TLS library's description.
std::string ssl_error_message(const std::string& description);

// "The server's reply is not valid <charset> text." and "The server's reply uses an unknown
// character set: <charset>.": the server chose the name, so it is quoted shortened and with
// anything but printable ASCII shown as '?'.
std::string invalid_charset_text_message(const std::string& charset);
std::string unknown_charset_message(const std::string& charset);

// "The HTTPS client could not be set up: " and the TLS library's description.
std::string setup_error_message(const std::string& description);

// The message for a send or receive that failed on an open connection: the system's error when
// there is one (not 0), else the TLS library's `description` of bytes that made no sense as TLS.
std::string transfer_failure_message(int os_errno, const std::string& description);

}  // namespace vkf
