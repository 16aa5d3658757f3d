#include "http/http_reply_parser.h"

#include "base/text.h"
#include "http/http_errors.h"
#include "http/http_limits.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vkf {

namespace {

// A chunk size of more hex digits than this cannot be a size of anything.
constexpr std::size_t max_chunk_size_digits = 16;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a comma-separated header value holds `token`, letter case aside.
bool has_token(std::string_view value, std::string_view token) {
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        if (ascii_lower(trimmed(value.substr(start, comma - start), " \t")) == token) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

// Transfer-Encoding: the body is chunked when chunked is the last coding applied.
bool ends_in_chunked(std::string_view value) {
    const std::size_t comma = value.rfind(',');
    const std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
    return ascii_lower(trimmed(last, " \t")) == "chunked";
}

[[noreturn]] void unreadable(const char* detail) {
    throw HttpError(unreadable_reply_message(detail));
}

}  // namespace

int status_code_of(std::string_view line) {
    static constexpr std::string_view protocol = "HTTP/";
    // "HTTP/1.1 200", then the end of the line or a blank and the reason phrase.
    static constexpr std::size_t code_at = protocol.size() + 4;
    if (line.size() < code_at + 3 || line.substr(0, protocol.size()) != protocol ||
        !is_digit(line[protocol.size()]) || line[protocol.size() + 1] != '.' ||
        !is_digit(line[protocol.size() + 2]) || line[protocol.size() + 3] != ' ') {
        return 0;
    }
    const std::string_view code = line.substr(code_at, 3);
    if (!std::all_of(code.begin(), code.end(), is_digit) ||
        (line.size() > code_at + 3 && line[code_at + 3] != ' ')) {
        return 0;
    }
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

HttpReplyParser::HttpReplyParser(HeaderLine on_header) : on_header_(std::move(on_header)) {}

void HttpReplyParser::take(std::string_view bytes) {
    while (!bytes.empty()) {
        switch (stage_) {
            case Stage::first_line:
                read_first_line(bytes);
                break;
            case Stage::headers:
                read_header_line(bytes);
                break;
            case Stage::body:
                read_body(bytes);
                break;
            case Stage::chunk_size:
                read_chunk_size_line(bytes);
                break;
            case Stage::chunk_data:
                read_chunk_data(bytes);
                break;
            case Stage::chunk_end:
                read_chunk_end(bytes);
                break;
            case Stage::trailers:
                read_trailer_line(bytes);
                break;
            case Stage::done:
                read_past_end(bytes);
                break;
        }
    }
}

void HttpReplyParser::read_first_line(std::string_view& bytes) {
    if (next_line(bytes, true)) {
        take_first_line();
    }
}

void HttpReplyParser::read_header_line(std::string_view& bytes) {
    if (next_line(bytes, true)) {
        take_header_line();
    }
}

void HttpReplyParser::read_body(std::string_view& bytes) {
    take_body_bytes(
        bytes, framing_ == Framing::length ? std::min(bytes.size(), length_ - body_.size()) : bytes.size());
    if (framing_ == Framing::length && body_.size() == length_) {
        finish();
    }
}

void HttpReplyParser::read_chunk_size_line(std::string_view& bytes) {
    if (next_line(bytes, false)) {
        take_chunk_size();
    }
}

void HttpReplyParser::read_chunk_data(std::string_view& bytes) {
    const std::size_t count = std::min(bytes.size(), chunk_left_);
    take_body_bytes(bytes, count);
    chunk_left_ -= count;
    if (chunk_left_ == 0) {
        stage_ = Stage::chunk_end;
    }
}

void HttpReplyParser::read_chunk_end(std::string_view& bytes) {
    // The line end after a chunk's data: CR LF, or a bare LF.
    const char c = bytes.front();
    bytes.remove_prefix(1);
    if (c == '\r' && !chunk_end_cr_) {
        chunk_end_cr_ = true;
    } else if (c == '\n') {
        chunk_end_cr_ = false;
        stage_ = Stage::chunk_size;
    } else {
        unreadable(chunk_malformed);
    }
}

void HttpReplyParser::read_trailer_line(std::string_view& bytes) {
    // Trailer fields after the last chunk are read and let go; a blank line ends them.
    if (next_line(bytes, true)) {
        const bool blank = line_.empty();
        line_.clear();
        if (blank) {
            finish();
        }
    }
}

void HttpReplyParser::read_past_end(std::string_view& bytes) {
    // Bytes past the end of the reply: whatever they are, the connection cannot be trusted with
    // another request.
    keep_connection_ = false;
    past_end_ = true;
    bytes = {};
}

void HttpReplyParser::take_close() {
    keep_connection_ = false;
    if (stage_ == Stage::body && framing_ == Framing::until_close) {
        stage_ = Stage::done;
        return;
    }
    if (stage_ != Stage::done) {
        throw HttpError(closed_gracefully);
    }
}

bool HttpReplyParser::next_line(std::string_view& bytes, bool in_head) {
    const std::size_t feed = bytes.find('\n');
    const std::size_t used = feed == std::string_view::npos ? bytes.size() : feed + 1;
    const std::string_view part = bytes.substr(0, feed == std::string_view::npos ? bytes.size() : feed);
    // A line may still end in CR, which is no part of its length; anything longer is refused before
    // the rest of it comes in.
    if (line_.size() + part.size() > max_line_length + 1) {
        throw HttpError(max_line_length_exceeded);
    }
    line_.append(part);
    bytes.remove_prefix(used);
    if (feed == std::string_view::npos) {
        return false;
    }
    // The heads' cap counts whole lines, so a line too long is told as such wherever it falls.
    if (in_head) {
        head_bytes_ += line_.size() + 1;
        if (head_bytes_ > max_header_bytes) {
            throw HttpError(headers_too_large);
        }
    }
    while (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    if (line_.size() > max_line_length) {
        throw HttpError(max_line_length_exceeded);
    }
    return true;
}

void HttpReplyParser::take_first_line() {
    std::string line = std::move(line_);
    line_.clear();
    // Blank lines before a reply are noise some servers leave after the previous one.
    if (line.empty()) {
        return;
    }
    status_line_ = std::move(line);
    status_ = status_code_of(status_line_);
    content_type_.clear();
    chunked_ = false;
    has_length_ = false;
    unframed_ = false;
    if (status_ == 0 || status_ == 101) {
        // Not a status line, or a switch to another protocol: nothing after it can be read as HTTP.
        final_line_known_ = true;
        keep_connection_ = false;
        stage_ = Stage::done;
        return;
    }
    final_line_known_ = status_ >= 200;
    stage_ = Stage::headers;
}

void HttpReplyParser::take_header_line() {
    if (line_.empty()) {
        line_.clear();
        end_of_head();
        return;
    }
    const std::string line = std::move(line_);
    line_.clear();
    // An interim reply's headers frame nothing and set nothing: its own length, coding or cookies
    // are no news about the reply that follows. They count towards the heads' cap all the same.
    if (!final_line_known_) {
        return;
    }
    const std::size_t colon = line.find(':');
    // A folded continuation or a line without a name carries nothing this client reads.
    if (colon == std::string::npos || colon == 0 || is_blank(line.front())) {
        return;
    }
    const std::string_view name(line.data(), colon);
    const std::string value = trimmed(std::string_view(line).substr(colon + 1), " \t");
    const std::string lower = ascii_lower(name);
    if (lower == "content-length") {
        take_content_length(value);
    } else if (lower == "transfer-encoding") {
        chunked_ = ends_in_chunked(value);
    } else if (lower == "connection") {
        if (has_token(value, "close")) {
            keep_connection_ = false;
        }
    } else if (lower == "content-type") {
        content_type_ = value;
    }
    if (on_header_) {
        on_header_(name, value);
    }
}

void HttpReplyParser::take_content_length(const std::string& value) {
    if (value.empty() || !std::all_of(value.begin(), value.end(), is_digit)) {
        return refuse_length(HttpError(unreadable_reply_message(bad_content_length)));
    }
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc::result_out_of_range || length > max_body_bytes) {
        return refuse_length(ReplyTooLarge());
    }
    // Two lengths that disagree leave no way to tell where the body ends.
    if (has_length_ && length != length_) {
        return refuse_length(HttpError(unreadable_reply_message(bad_content_length)));
    }
    has_length_ = true;
    length_ = length;
}

template <class Error>
void HttpReplyParser::refuse_length(const Error& error) {
    // The body of a reply that is not a success is never used, so a length it cannot be framed by
    // only ends the reply with its head (and the connection with it): its status line stays the
    // news, as it is for any other error reply.
    if (final_line_known_ && !is_success()) {
        unframed_ = true;
        return;
    }
    throw error;
}

void HttpReplyParser::end_of_head() {
    if (!final_line_known_) {
        // An interim reply: the real one follows.
        stage_ = Stage::first_line;
        return;
    }
    if (unframed_) {
        keep_connection_ = false;
        finish();
        return;
    }
    if (status_ == 204 || status_ == 304) {
        framing_ = Framing::none;
        finish();
    } else if (chunked_) {
        framing_ = Framing::chunked;
        stage_ = Stage::chunk_size;
    } else if (has_length_) {
        framing_ = Framing::length;
        body_.reserve(length_);
        stage_ = Stage::body;
        if (length_ == 0) {
            finish();
        }
    } else {
        framing_ = Framing::until_close;
        keep_connection_ = false;
        stage_ = Stage::body;
    }
}

void HttpReplyParser::take_chunk_size() {
    const std::string line = std::move(line_);
    line_.clear();
    std::size_t digits = 0;
    while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])) != 0) {
        ++digits;
    }
    if (digits == 0) {
        unreadable(chunk_size_missing);
    }
    if (digits > max_chunk_size_digits) {
        unreadable(chunk_size_too_long);
    }
    // After the size only an extension (";name=value") may follow, blanks allowed before it.
    const std::size_t rest = line.find_first_not_of(" \t", digits);
    if (rest != std::string::npos && line[rest] != ';') {
        unreadable(chunk_malformed);
    }
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + digits, size, 16);
    if (error == std::errc::result_out_of_range || size > max_body_bytes - body_.size()) {
        throw ReplyTooLarge();
    }
    if (size == 0) {
        stage_ = Stage::trailers;
        return;
    }
    chunk_left_ = size;
    stage_ = Stage::chunk_data;
}

void HttpReplyParser::take_body_bytes(std::string_view& bytes, std::size_t count) {
    if (body_.size() + count > max_body_bytes) {
        throw ReplyTooLarge();
    }
    body_.append(bytes.substr(0, count));
    bytes.remove_prefix(count);
}

void HttpReplyParser::finish() {
    stage_ = Stage::done;
}

}  // namespace vkf
