// The reply parser on its own: each reply is fed whole, byte by byte and in uneven pieces, and
// must come out the same every way, since a connection may cut the bytes anywhere.
#include "http/http_reply_parser.h"

#include "http/http_errors.h"
#include "http/http_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vkf {
namespace {

// What one reply came to: its message when it failed, else its line, body and connection.
struct Outcome {
    // Stays empty for a reply read to its end; "(not done)" marks one that neither failed nor
    // finished.
    std::string error;
    std::string status_line;
    // Zero also when the first line is no status line.
    int status = 0;
    std::string body;
    bool keeps_connection = false;
    // Kept as name=value in the order the parser hands them on, so an expected list must follow
    // the order of the header lines.
    std::vector<std::string> headers;

    // Compares each member, so a case that expects an error also pins the status line, partial
    // body, headers and connection flag the failure leaves behind.
    bool operator==(const Outcome&) const = default;
};

// gtest prints an Outcome through this when a comparison fails. The body is cut to 80 bytes and
// headers are only counted, so two outcomes that differ in header text alone print the same.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "error=[" << o.error << "] line=[" << o.status_line << "] status=" << o.status << " body=["
               << o.body.substr(0, 80) << "] keeps=" << o.keeps_connection << " headers=" << o.headers.size();
}

// Feeds `bytes` in pieces of `piece` bytes (0: all at once); `closes` has the peer hang up after
// them when the reply is not done yet.
Outcome parse(const std::string& bytes, std::size_t piece, bool closes) {
    Outcome outcome;
    // The callback writes straight into outcome, so headers handed on before a failure stay in it.
    HttpReplyParser parser([&](std::string_view name, std::string_view value) {
        outcome.headers.push_back(std::string(name) + "=" + std::string(value));
    });
    // The parser lives outside the try block, so after a throw its status line, connection flag
    // and partial body can still be read below. A throw also ends the loop: the pieces left over
    // are not fed.
    try {
        // Everything goes in, bytes after the end of the reply included, as a connection delivers them.
        const std::size_t step = piece == 0 ? bytes.size() : piece;
        // Empty bytes make step 0, but the loop body does not run then, so it cannot spin. substr
        // shortens the last piece: 17 bytes in pieces of 7 go in as 7, 7 and 3.
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            parser.take(std::string_view(bytes).substr(at, step));
        }
        // The hang-up is reported only to a parser still waiting. It completes the body of a reply
        // without framing, and raises the error for one cut short.
        if (closes && !parser.done()) {
            parser.take_close();
        }
        // A reply that still waits for bytes throws nothing, so it is marked here; otherwise an
        // incomplete reply could pass for a good one whose fields happen to match.
        if (!parser.done()) {
            outcome.error = "(not done)";
        }
    } catch (const HttpError& error) {
        outcome.error = error.what();
    }
    outcome.status_line = parser.status_line();
    outcome.status = parser.status();
    outcome.keeps_connection = parser.keeps_connection();
    outcome.body = parser.take_body();
    return outcome;
}

// closes must be true where the reply ends, or breaks off, with the connection; left false, such a
// case comes out as "(not done)".
struct Case {
    const char* name;
    std::string bytes;
    bool closes;
    Outcome expected;
};

// Only the reply fed whole is compared with the expectation; the pieces are compared with the
// whole, so a dependence on where the bytes are cut shows up by itself. One-byte pieces split each
// CR LF and each number, and seven-byte pieces cut at shifting places. The 4096 size matters for
// replies of many kilobytes, as shorter ones still arrive in one piece.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = parse(c.bytes, 0, c.closes);
        EXPECT_EQ(whole, c.expected);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE("in pieces of " + std::to_string(piece));
            EXPECT_EQ(parse(c.bytes, piece, c.closes), whole);
        }
    }
}

// Left without the blank line that ends a head, so that a case can add its own framing headers;
// the case must then supply that blank line.
const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

// Expected outcome of a 200 reply read without an error. The default headers fit ok_head alone: a
// case that adds header lines must pass the full list.
Outcome body(std::string text, bool keeps,
             std::vector<std::string> headers = {"Content-Type=application/json"}) {
    return Outcome{"", "HTTP/1.1 200 OK", 200, std::move(text), keeps, std::move(headers)};
}

// Chunked framing outranks Content-Length, and a reply with neither runs to the close. Chunks of 3
// and 2 bytes join to the 5 of "hello", and the trailer after them is consumed but not handed on.
// A 204 is done at its blank line, with no close needed. The connection is not kept after
// Connection: close, after a body ended by the close, or when bytes follow the reply.
TEST(HttpReplyParser, ReadsTheBodyByItsFraming) {
    const std::vector<std::string> length5 = {"Content-Type=application/json", "Content-Length=5"};
    const std::vector<std::string> chunked = {"Content-Type=application/json", "Transfer-Encoding=chunked"};
    // In the longest-line case "X: " takes 3 bytes and the filler max_line_length - 3, so the line
    // is exactly at the limit with its line end not counted. The interim reply announces a length
    // of "abc", which would fail a final 200 reply but is ignored here.
    check({
        {"content-length", ok_head + "Content-Length: 5\r\n\r\nhello", false, body("hello", true, length5)},
        {"content-length zero", ok_head + "Content-Length: 0\r\n\r\n", false,
         body("", true, {"Content-Type=application/json", "Content-Length=0"})},
        {"chunked with an extension and a trailer",
         ok_head + "Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nhel\r\n2\r\nlo\r\n0\r\nX-Trailer: 1\r\n\r\n",
         false, body("hello", true, chunked)},
        {"chunked ignores a Content-Length",
         ok_head + "Content-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         false,
         body("hello", true,
              {"Content-Type=application/json", "Content-Length=99", "Transfer-Encoding=gzip, chunked"})},
        {"until the connection closes", ok_head + "\r\nhello", true,
         body("hello", false, {"Content-Type=application/json"})},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Type: application/json\nContent-Length: 5\n\nhello",
         false, body("hello", true, length5)},
        {"interim replies skipped, blank lines before a reply too",
         "HTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" + ok_head +
             "Content-Length: 5\r\n\r\nhello",
         false, body("hello", true, {"Content-Type=application/json", "Content-Length=5"})},
        {"an interim reply's headers frame nothing and are not handed on",
         "HTTP/1.1 100 Continue\r\nContent-Length: abc\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
         "Content-Type: text/html\r\nSet-Cookie: a=1\r\n\r\n" +
             ok_head + "Content-Length: 5\r\n\r\nhello",
         false, body("hello", true, length5)},
        {"Connection: close in any case",
         ok_head + "Connection: Keep-Alive, CLOSE\r\nContent-Length: 5\r\n\r\nhello", false,
         body("hello", false,
              {"Content-Type=application/json", "Connection=Keep-Alive, CLOSE", "Content-Length=5"})},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false,
         Outcome{"", "HTTP/1.1 204 No Content", 204, "", true, {}}},
        {"bytes after the reply spoil the connection", ok_head + "Content-Length: 5\r\n\r\nhelloEXTRA", false,
         body("hello", false, length5)},
        {"header line of exactly the longest length",
         "HTTP/1.1 200 OK\r\nX: " + std::string(max_line_length - 3, 'x') + "\r\nContent-Length: 0\r\n\r\n",
         false, body("", true, {"X=" + std::string(max_line_length - 3, 'x'), "Content-Length=0"})},
        {"blanks around values trimmed", "HTTP/1.1 200 OK\r\nContent-Length: \t5 \r\n\r\nhello", false,
         body("hello", true, {"Content-Length=5"})},
    });
}

// Bytes past the end of a reply are told apart from the other reasons a connection is not kept,
// whatever pieces they come in with the reply's last bytes.
TEST(HttpReplyParser, BytesPastTheEndAreToldApart) {
    const std::string reply = ok_head + "Content-Length: 5\r\n\r\nhello";
    // The expected flag is not the opposite of keeps_connection: a reply that asks to close is not
    // kept, yet nothing follows it. A first line that is no status line ends the reply at once, so
    // "more" already lies past the end.
    const struct {
        const char* name;
        std::string bytes;
        bool closes;
        bool more;
    } cases[] = {
        {"nothing after the body", reply, false, false},
        {"another reply after it", reply + reply, false, true},
        {"a blank line after it", reply + "\r\n", false, true},
        {"asked to close, nothing after", ok_head + "Connection: close\r\nContent-Length: 0\r\n\r\n", false,
         false},
        {"until the close", ok_head + "\r\nhello", true, false},
        {"a first line that is no status line, then more", "garbage\r\nmore", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Extra bytes must be noticed even after the parser is done: at one byte a piece they
        // arrive in a later take than the last byte of the body.
        for (const std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
            HttpReplyParser parser;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                parser.take(std::string_view(c.bytes).substr(at, piece));
            }
            // Only the unframed reply needs the close; the others must be done from their bytes
            // alone, which the next check proves.
            if (c.closes) {
                parser.take_close();
            }
            EXPECT_TRUE(parser.done());
            EXPECT_EQ(parser.followed_by_more(), c.more) << piece;
        }
    }
}

// A first line that is no status line, or a final 101, makes the whole reply: the header lines
// after it are not handed on and the connection is not kept. The line itself is still available,
// with status 0 unless a code could be read from it.
TEST(HttpReplyParser, FirstLineIsKeptExactlyWhateverItIs) {
    const auto line_only = [](const char* line, int status) {
        return Outcome{"", line, status, "", false, {}};
    };
    // A length that cannot frame a body is judged by the status. With 404 or 500 the head alone
    // becomes the reply and the connection is given up, while a 200 reply with such a length
    // throws, as the tests below expect. Code 600 is read as an ordinary reply with its two-byte
    // body.
    check({
        {"not a status line", "garbage line\r\nContent-Length: 0\r\n\r\n", false,
         line_only("garbage line", 0)},
        {"four-digit code", "HTTP/1.1 2000 Weird\r\n\r\n", false, line_only("HTTP/1.1 2000 Weird", 0)},
        {"two-digit code", "HTTP/1.1 20 Short\r\n\r\n", false, line_only("HTTP/1.1 20 Short", 0)},
        {"final 101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false,
         line_only("HTTP/1.1 101 Switching Protocols", 101)},
        {"code without a reason phrase", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", false,
         Outcome{"", "HTTP/1.1 404", 404, "", true, {"Content-Length=0"}}},
        {"error reply whose length cannot frame its body: its head is all there is",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 12ab\r\nX: y\r\n\r\nbody", false,
         Outcome{"", "HTTP/1.1 404 Not Found", 404, "", false, {"Content-Length=12ab", "X=y"}}},
        {"error reply announcing a body over the cap",
         "HTTP/1.1 500 Oops\r\nContent-Length: 17000000\r\n\r\n", false,
         Outcome{"", "HTTP/1.1 500 Oops", 500, "", false, {"Content-Length=17000000"}}},
        {"code past 599", "HTTP/1.1 600 Beyond\r\nContent-Length: 2\r\n\r\nno", false,
         Outcome{"", "HTTP/1.1 600 Beyond", 600, "no", true, {"Content-Length=2"}}},
        {"reason phrase kept with its blanks", "HTTP/1.0 500  Bad  \r\nContent-Length: 0\r\n\r\n", false,
         Outcome{"", "HTTP/1.0 500  Bad  ", 500, "", true, {"Content-Length=0"}}},
    });
}

TEST(HttpReplyParser, LimitsHoldAtAnyLength) {
    const std::string long_value(max_line_length, 'x');
    const std::string huge_value(std::size_t{200} * 1024, 'x');
    // 300 lines of about 1 kB: the heads' cap is passed in the middle of a line, and the lines
    // before it are all that were taken.
    std::string many_lines = "HTTP/1.1 200 OK\r\n";
    std::vector<std::string> taken;
    std::string near_cap;
    std::vector<std::string> near_cap_taken;
    for (int i = 0; i < 300; ++i) {
        // X-Filler-7 gives a line of 10 + 2 + 1000 + 2 = 1014 bytes. Both size checks need
        // many_lines as it stood before this line, so the append has to come last.
        const std::string name = "X-Filler-" + std::to_string(i);
        const std::string line = name + ": " + std::string(1000, 'f') + "\r\n";
        // The status line and the line ends count towards the cap, and a head of exactly
        // max_header_bytes still fits.
        if (many_lines.size() + line.size() <= max_header_bytes) {
            taken.push_back(name + "=" + std::string(1000, 'f'));
        }
        // A head a thousand bytes short of the cap, for a long line to come after.
        if (many_lines.size() + line.size() <= max_header_bytes - 1000) {
            // The last assignment stands, so the head that remains has between 1000 and about 2000
            // bytes of room left.
            near_cap = many_lines + line;
            near_cap_taken = taken;
        }
        many_lines += line;
    }
    // The connection flag still reads true after these failures, so it says nothing about reuse
    // once the parser has thrown.
    const auto failed = [](const char* message, std::string line, int status) {
        return Outcome{message, std::move(line), status, "", true, {}};
    };
    // The long line near the cap must be reported as a long line, not as too many header bytes. An
    // overlong status line is not stored, so the line stays empty and the status 0. A length past
    // 64 bits counts as too large, not as invalid. Chunk sizes are hexadecimal: 1000001 means
    // 16777217 bytes, refused from the size line before data arrives.
    check({
        {"header line one past the longest",
         "HTTP/1.1 200 OK\r\nX: " + std::string(max_line_length - 2, 'x') + "\r\n\r\n", false,
         failed(max_line_length_exceeded, "HTTP/1.1 200 OK", 200)},
        {"long header line once the heads are nearly at their cap",
         near_cap + "X: " + long_value + "\r\n\r\n", false,
         Outcome{max_line_length_exceeded, "HTTP/1.1 200 OK", 200, "", true, near_cap_taken}},
        {"header line of 200 kB", "HTTP/1.1 200 OK\r\nX: " + huge_value + "\r\n\r\n", false,
         failed(max_line_length_exceeded, "HTTP/1.1 200 OK", 200)},
        {"status line of 200 kB", "HTTP/1.1 200 " + huge_value + "\r\n\r\n", false,
         failed(max_line_length_exceeded, "", 0)},
        {"first line of 200 kB that never ends", huge_value, false, failed(max_line_length_exceeded, "", 0)},
        {"chunk size line of 200 kB",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" + huge_value + "\r\nhello\r\n0\r\n\r\n",
         false,
         Outcome{max_line_length_exceeded, "HTTP/1.1 200 OK", 200, "", true, {"Transfer-Encoding=chunked"}}},
        {"too many header bytes", many_lines + "\r\n", false,
         Outcome{headers_too_large, "HTTP/1.1 200 OK", 200, "", true, taken}},
        // An interim reply's headers set nothing, but count towards the cap all the same.
        {"header line of 200 kB in an interim reply",
         "HTTP/1.1 100 Continue\r\nX: " + huge_value + "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         false, failed(max_line_length_exceeded, "HTTP/1.1 100 Continue", 100)},
        {"too many header bytes in an interim reply",
         "HTTP/1.1 103 Early Hints" + many_lines.substr(many_lines.find("\r\n")) +
             "\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         false, failed(headers_too_large, "HTTP/1.1 103 Early Hints", 103)},
        {"announced body over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 17000000\r\n\r\n", false,
         failed(reply_too_large, "HTTP/1.1 200 OK", 200)},
        {"announced body past 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         false, failed(reply_too_large, "HTTP/1.1 200 OK", 200)},
        {"chunk over the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", false,
         Outcome{reply_too_large, "HTTP/1.1 200 OK", 200, "", true, {"Transfer-Encoding=chunked"}}},
    });
}

TEST(HttpReplyParser, BrokenFramingIsRefused) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The body holds what was decoded before the fault, and the headers what was handed on before
    // it.
    const auto broken = [](const std::string& detail, std::string body, std::vector<std::string> headers) {
        return Outcome{unreadable_reply_message(detail),
                       "HTTP/1.1 200 OK",
                       200,
                       std::move(body),
                       true,
                       std::move(headers)};
    };
    const std::vector<std::string> te = {"Transfer-Encoding=chunked"};
    // "zz" has no hexadecimal digit to start with, while "1g" is a size followed by a stray
    // letter, hence the different messages. With size 2 and data "abc", "ab" becomes body and the
    // c stands where the line end must be. A refused header line is not handed on: of the lengths
    // 5 and 6, only the first reaches the callback.
    check({
        {"no chunk size", chunked + "zz\r\nabc\r\n0\r\n\r\n", false,
         broken("Illegal or missing hexadecimal sequence in chunked-encoding", "", te)},
        {"negative chunk size", chunked + "-5\r\nabcde\r\n0\r\n\r\n", false,
         broken("Illegal or missing hexadecimal sequence in chunked-encoding", "", te)},
        {"chunk size past 64 bits", chunked + "1ffffffffffffffff\r\n", false,
         broken("Too long hexadecimal number in chunked-encoding", "", te)},
        {"stray letter after the size", chunked + "1g\r\nab\r\n0\r\n\r\n", false,
         broken("Malformed encoding found in chunked-encoding", "", te)},
        {"chunk longer than announced", chunked + "2\r\nabc\r\n0\r\n\r\n", false,
         broken("Malformed encoding found in chunked-encoding", "ab", te)},
        {"letters for a length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", false,
         broken("Invalid Content-Length value", "", {})},
        {"two lengths that disagree",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false,
         broken("Invalid Content-Length value", "", {"Content-Length=5"})},
    });
}

TEST(HttpReplyParser, AnEndBeforeTheReplyIsCompleteIsAClosedConnection) {
    // A close leaves the connection flag false, unlike the failures above, which come from the
    // bytes themselves.
    const auto cut = [](std::string line, int status, std::string body, std::vector<std::string> headers) {
        return Outcome{closed_gracefully, std::move(line), status,
                       std::move(body),   false,           std::move(headers)};
    };
    // What was complete before the cut survives, such as the 5 bytes that came of an announced
    // 100. An unfinished line does not: "HTTP/1.1 2" leaves no status line and "Content-" no
    // header. An interim reply does not complete the exchange, but its line is the last one known.
    check({
        {"nothing at all", "", true, cut("", 0, "", {})},
        {"in the first line", "HTTP/1.1 2", true, cut("", 0, "", {})},
        {"in the headers", "HTTP/1.1 200 OK\r\nContent-", true, cut("HTTP/1.1 200 OK", 200, "", {})},
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true,
         cut("HTTP/1.1 200 OK", 200, "short", {"Content-Length=100"})},
        {"chunked without its last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true,
         cut("HTTP/1.1 200 OK", 200, "hello", {"Transfer-Encoding=chunked"})},
        {"after an interim reply", "HTTP/1.1 100 Continue\r\n\r\n", true,
         cut("HTTP/1.1 100 Continue", 100, "", {})},
    });
}

// A code is read only after HTTP/, a version written digit, dot, digit, and a single space; it
// must have three digits and then a space or the end of the line. Other lines give 0. The range is
// not checked, so 099 gives 99.
TEST(HttpReplyParser, StatusCodeOfAStatusLine) {
    const std::vector<std::pair<const char*, int>> cases{
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0 404", 404},
        {"HTTP/2.0 503 x", 503},
        {"HTTP/1.1 200OK", 0},
        {"HTTP/1.1 2000 x", 0},
        {"HTTP/1.1  200 x", 0},
        {"http/1.1 200 OK", 0},
        {"HTTP/11 200 OK", 0},
        {"HTTP/1.1 2x0 OK", 0},
        {"ICY 200 OK", 0},
        {"", 0},
        {"HTTP/1.1 099 x", 99},
    };
    for (const auto& [line, code] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(status_code_of(line), code);
    }
}

}  // namespace
}  // namespace vkf
