#pragma once
// Reads one HTTP/1.1 reply from the bytes of a connection as they arrive: interim replies, the
// final reply's first line, its headers and its body by its framing (chunked, Content-Length, or
// until the connection closes). Every limit is checked as the bytes come in, so no line, head or
// body grows past its cap in memory, whatever its length.
#include <functional>
#include <string>
#include <string_view>

namespace vkf {

class HttpReplyParser {
  public:
    // Called with the name and value (blanks around it removed) of every header line of the final
    // reply; an interim reply's (1xx) are read and let go.
    using HeaderLine = std::function<void(std::string_view name, std::string_view value)>;

    explicit HttpReplyParser(HeaderLine on_header = {});

    // Takes the next bytes of the connection. Throws HttpError with the user's message when a line
    // is longer than max_line_length, the heads pass max_header_bytes, the body passes
    // max_body_bytes or breaks its chunked framing.
    void take(std::string_view bytes);

    // The peer closed the connection. Ends a body that runs until the close; anything else was cut
    // short, and throws HttpError "Connection Closed Gracefully.".
    void take_close();

    // Nothing more belongs to this reply: its body is complete, or its first line is all that can
    // be read (a line that is not a status line, or a final 101).
    [[nodiscard]] bool done() const { return stage_ == Stage::done; }

    // The final reply's head has come in whole (or its first line is all there is to read):
    // status_line() and status() are its, and what fails after it is part of the body.
    [[nodiscard]] bool head_complete() const { return final_line_known_ && stage_ != Stage::headers; }
    // That line, line end removed.
    [[nodiscard]] const std::string& status_line() const { return status_line_; }
    // Its status code; 0 when the line is not a status line ("HTTP/" d "." d, a blank, three digits,
    // then a blank and the reason phrase or nothing).
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] bool is_success() const { return status_ >= 200 && status_ <= 299; }

    // Whether the connection may carry the next request once the reply is done: not when the reply
    // asked to close it, ran until the close, could not be framed, or was followed by stray bytes.
    [[nodiscard]] bool keeps_connection() const { return keep_connection_; }

    // Whether bytes came past the end of the reply, in what was taken with its last bytes.
    [[nodiscard]] bool followed_by_more() const { return past_end_; }

    // The last Content-Type value of the final reply; empty when it had none.
    [[nodiscard]] const std::string& content_type() const { return content_type_; }

    // The body, moved out (once the reply is done).
    std::string take_body() { return std::move(body_); }

  private:
    enum class Stage { first_line, headers, body, chunk_size, chunk_data, chunk_end, trailers, done };
    enum class Framing { none, length, chunked, until_close };

    // One stage each: each takes what it can of `bytes` (at least one byte) and moves on the stage.
    void read_first_line(std::string_view& bytes);
    void read_header_line(std::string_view& bytes);
    void read_body(std::string_view& bytes);  // framed by its length, or running until the close
    void read_chunk_size_line(std::string_view& bytes);
    void read_chunk_data(std::string_view& bytes);
    void read_chunk_end(std::string_view& bytes);
    void read_trailer_line(std::string_view& bytes);
    void read_past_end(std::string_view& bytes);

    // Gathers bytes up to the next line feed; true with the line in `line_` (line end removed)
    // once it is whole. Counts every byte towards the heads' cap when `in_head`.
    bool next_line(std::string_view& bytes, bool in_head);
    void take_first_line();
    void take_header_line();
    void take_content_length(const std::string& value);
    template <class Error>
    void refuse_length(const Error& error);
    void end_of_head();
    void take_chunk_size();
    void take_body_bytes(std::string_view& bytes, std::size_t count);
    void finish();

    HeaderLine on_header_;
    Stage stage_ = Stage::first_line;
    Framing framing_ = Framing::none;
    std::string line_;
    std::size_t head_bytes_ = 0;
    std::string status_line_;
    int status_ = 0;
    bool final_line_known_ = false;
    bool keep_connection_ = true;
    bool past_end_ = false;
    bool chunked_ = false;
    bool has_length_ = false;
    bool unframed_ = false;  // an error reply whose length cannot frame its body
    std::size_t length_ = 0;
    std::size_t chunk_left_ = 0;
    bool chunk_end_cr_ = false;
    std::string content_type_;
    std::string body_;
};

// The status code of a status line ("HTTP/1.1 200 OK"), or 0 when the line is not one.
int status_code_of(std::string_view line);

}  // namespace vkf
