// The HTTPS client against a real TLS server on 127.0.0.1, with a CA made for the test. The
// address always names api.vk.com; the client is told to connect to the local port instead.
#include "http/http_client.h"

#include "base/text.h"
#include "http/http_errors.h"
#include "tests/support/fake_vk_replies.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_server.h"

#include <glib.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vkf {
namespace {

using namespace std::chrono_literals;
using test::Script;

// Recognisable, and shaped like the real thing: 71 lowercase hex digits.
const std::string token = "feedc0de" + std::string(55, '7') + "c0ffee11";
// The token sits in the middle of the query, so a message or log line that quotes the address
// would carry it. The query must stay equal, byte for byte, to the one in request_head, because
// requests are compared whole.
const std::string url =
    "https://api.vk.com/method/friends.get?user_id=1&fields=name&access_token=" + token + "&v=5.130";
// Stops after the last header line, without the blank line that ends a request, so that a test can
// add a Cookie line before closing it. plain_request is the same head closed at once.
const std::string request_head = "GET /method/friends.get?user_id=1&fields=name&access_token=" + token +
                                 "&v=5.130 HTTP/1.1\r\n"
                                 "Host: api.vk.com\r\n"
                                 "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
const std::string plain_request = request_head + "\r\n";

// The length is counted from the body in bytes, so it stays right for UTF-8 text. Extra headers
// are pasted between two header lines and must bring their own line ending: "Connection:
// close\r\n", not "Connection: close".
std::string ok_reply(const std::string& body, const std::string& extra_headers = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The leading true makes the server complete the TLS handshake before the actions run; rows that
// break or withhold the handshake pass false.
Script answer(const std::string& reply) {
    return Script{true, {test::read_request(), test::send(reply)}};
}

// Gives a test its own CA, a scripted TLS server with a certificate from that CA, and client
// options that trust the CA and lead to the server. It also gathers the client's log, so that
// TearDown can check it for the token whatever the test was about.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handler writes into log_lines_ through the pointer given here, so the vector has to
        // outlive the registration; TearDown removes the handler before it reads the lines.
        log_handler_ = g_log_set_handler("vkfriends", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
                                         &collect_log, &log_lines_);
    }
    void TearDown() override {
        g_log_remove_handler("vkfriends", log_handler_);
        for (const auto& line : log_lines_) {
            // Covers the lines gathered since the last clear(), as some tests empty the list
            // halfway. The token is masked in the failure text too, so that a failing test does
            // not print it.
            EXPECT_EQ(line.find(token), std::string::npos)
                << "log line carries the token: " << mask_token(line, token);
        }
    }

    // Connections take the scripts in order: the first script plays on the first connection, the
    // second on the next one. Tests that loop over cases reset server_ at the end of a row, so the
    // old server is gone before the next call builds another.
    void start(std::vector<Script> scripts, const test::LeafOptions& leaf = {}, int max_tls = 0) {
        const test::CertFiles files = ca_.issue("server", leaf);
        test::ServerOptions options;
        options.cert_file = files.cert;
        options.key_file = files.key;
        options.max_tls_version = max_tls;
        server_ = std::make_unique<test::TlsServer>(options, std::move(scripts));
    }

    // Without a port, the one of the running server is used, so start() has to come first, as
    // server_ is null until then. Tests that have no such server pass a port of zero or more, and
    // server_ is not touched.
    [[nodiscard]] HttpClientOptions options(int port = -1) const {
        HttpClientOptions options;
        options.connect_to = Endpoint{"127.0.0.1", port >= 0 ? port : server_->port()};
        options.tls.ca_file = ca_.ca_file();
        // Short limits keep the silent rows quick. The idle limit is well below the one for the
        // whole request, so a silent server is reported as a read timeout and not as a request
        // that took too long.
        options.limits.connect = 1s;
        options.limits.read_idle = 1s;
        options.limits.whole_request = 5s;
        return options;
    }

    // The message of the failure `get` raised, checked to be free of the token.
    static std::string failure_of(HttpClient& client, const std::string& address = url) {
        // An unexpected success is reported here and gives an empty message, so the caller's
        // comparison fails as well. The token is handed to get along with the address, and the
        // message is then searched for it.
        try {
            const std::string body = client.get(address, token);
            ADD_FAILURE() << "expected a failure, got a body of " << body.size() << " bytes";
            return {};
        } catch (const HttpError& error) {
            std::string message = error.what();
            EXPECT_EQ(message.find(token), std::string::npos)
                << "message carries the token: " << mask_token(message, token);
            // The parameter's name is searched for as well, because a message with the token
            // masked could still quote the query around it.
            EXPECT_EQ(message.find("access_token"), std::string::npos) << message;
            return message;
        }
    }

    static void collect_log(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message,
                            gpointer lines) {
        // The text is copied into a string of its own, since GLib's message is valid just for the
        // length of this call.
        static_cast<std::vector<std::string>*>(lines)->emplace_back(message);
    }

    // dir_ must stay declared before ca_: members are built in order of declaration, and the CA is
    // built from the folder's path. Destruction runs the other way, so the folder goes after the
    // CA and the server.
    test::TempDir dir_;
    test::TestCa ca_{dir_.path()};
    std::unique_ptr<test::TlsServer> server_;
    std::vector<std::string> log_lines_;
    guint log_handler_ = 0;
};

TEST_F(HttpClientTest, ReadsEveryFraming) {
    const std::string privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    struct Case {
        const char* name;
        Script script;
        std::string body;
    };
    // Chunk sizes are hexadecimal, and a capital letter must do: 4 covers {"a" and B covers the 11
    // bytes of :"chunked"}. In the windows-1251 row the length counts the six bytes sent, while
    // the text handed back takes twelve in UTF-8.
    const std::vector<Case> cases{
        {"content-length", answer(ok_reply("{\"response\":1}")), "{\"response\":1}"},
        {"chunked",
         answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                "chunked\r\n\r\n4\r\n{\"a\"\r\nB\r\n:\"chunked\"}\r\n0\r\n\r\n"),
         R"({"a":"chunked"})"},
        {"until close",
         Script{true,
                {test::read_request(),
                 test::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end"), test::close()}},
         "until the end"},
        {"interim replies skipped",
         answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + ok_reply("final")), "final"},
        {"windows-1251 decoded",
         answer(
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Length: 6\r\n\r\n"
             "\xcf\xf0\xe8\xe2\xe5\xf2"),
         privet},
        {"any 2xx is a success",
         answer("HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 2\r\n\r\nok"), "ok"},
        {"empty body", answer(ok_reply("")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({c.script});
        HttpClient client(options());
        // A failure is caught within the row, so it is reported under that row's name and the
        // remaining rows still run.
        try {
            EXPECT_EQ(client.get(url), c.body);
        } catch (const HttpError& error) {
            ADD_FAILURE() << "failed: " << error.what();
        }
        server_.reset();
    }
}

TEST_F(HttpClientTest, FailuresCarryTheUsersMessage) {
    // One byte more than 16 * 1024, where huge_line is 204800 bytes. Both sizes are tried in a
    // header line and in a status line, and both must give the message about the line's length.
    const std::string long_line(16385, 'x');
    const std::string huge_line(std::size_t{200} * 1024, 'x');
    // Each of the 300 lines is only about 1 kB, far shorter than long_line, but together they pass
    // 300 kB. That way the limit on all headers is met, not the one on a single line.
    std::string many_headers = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 300; ++i) {
        many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    }
    struct Case {
        const char* name;
        Script script;
        std::string message;
        // How many complete requests the server must have read. It is zero where the handshake is
        // broken off, because nothing may be sent before the handshake is done.
        std::size_t requests = 1;
    };
    // The rows fix which trouble wins. Once the head is complete, an error status beats a bad or
    // oversized length and a body cut short, so a 404 with length 12ab shows its status line,
    // while a 200 with the same length shows the length error. A header line too long, or a close
    // in the middle of the headers, beats even an error status. A length of 17000000 must be
    // refused from the header alone, as no body follows it.
    const std::vector<Case> cases{
        {"redirect",
         answer("HTTP/1.1 301 Moved Permanently\r\nLocation: https://vk.com/\r\nContent-Length: 0\r\n\r\n"),
         "HTTP/1.1 301 Moved Permanently"},
        {"not found", answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"),
         "HTTP/1.1 404 Not Found"},
        {"server error", answer("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"),
         "HTTP/1.1 500 Internal Server Error"},
        {"reason phrase kept as sent", answer("HTTP/1.1 418 I'm a teapot \r\nContent-Length: 0\r\n\r\n"),
         "HTTP/1.1 418 I'm a teapot "},
        {"first line that is not a status line", answer("garbage line\r\nContent-Length: 0\r\n\r\n"),
         "garbage line"},
        {"four-digit status code", answer("HTTP/1.1 2000 Weird\r\nContent-Length: 0\r\n\r\n"),
         "HTTP/1.1 2000 Weird"},
        {"status code past 599", answer("HTTP/1.1 600 Beyond\r\nContent-Length: 0\r\n\r\n"),
         "HTTP/1.1 600 Beyond"},
        {"final switch of protocols, the server then silent",
         Script{true,
                {test::read_request(), test::send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"),
                 test::hang()}},
         "HTTP/1.1 101 Switching Protocols"},
        {"error status whose body is cut short",
         Script{true,
                {test::read_request(), test::send("HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nshort"),
                 test::close()}},
         "HTTP/1.1 503 Busy"},
        {"header line of 200 kB",
         answer("HTTP/1.1 200 OK\r\nX-Long: " + huge_line + "\r\nContent-Length: 0\r\n\r\n"),
         max_line_length_exceeded},
        {"status line of 200 kB", answer("HTTP/1.1 200 " + huge_line + "\r\nContent-Length: 0\r\n\r\n"),
         max_line_length_exceeded},
        {"reset after the request", Script{true, {test::read_request(), test::abort_connection()}},
         "Socket Error # 104\r\nConnection reset by peer."},
        {"reset during the handshake", Script{false, {test::pause(100ms), test::abort_connection()}},
         "Socket Error # 104\r\nConnection reset by peer.", 0},
        {"error status whose length cannot frame its body",
         answer("HTTP/1.1 404 Not Found\r\nContent-Length: 12ab\r\n\r\n"), "HTTP/1.1 404 Not Found"},
        {"error status announcing a body over the cap",
         answer("HTTP/1.1 500 Oops\r\nContent-Length: 17000000\r\n\r\n"), "HTTP/1.1 500 Oops"},
        {"error status, then a header line of 200 kB",
         answer("HTTP/1.1 404 Not Found\r\nX-Long: " + huge_line + "\r\nContent-Length: 0\r\n\r\n"),
         max_line_length_exceeded},
        {"error status, then closed in the middle of the headers",
         Script{true,
                {test::read_request(), test::send("HTTP/1.1 404 Not Found\r\nContent-"), test::close()}},
         closed_gracefully},
        {"reset in the middle of the body",
         Script{true,
                {test::read_request(), test::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
                 test::pause(100ms), test::abort_connection()}},
         "Socket Error # 104\r\nConnection reset by peer."},
        {"length that is not a number", answer("HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\n\r\n"),
         "The server's reply could not be read: Invalid Content-Length value"},
        {"long header line",
         answer("HTTP/1.1 200 OK\r\nX-Long: " + long_line + "\r\nContent-Length: 0\r\n\r\n"),
         max_line_length_exceeded},
        {"long status line", answer("HTTP/1.1 200 " + long_line + "\r\nContent-Length: 0\r\n\r\n"),
         max_line_length_exceeded},
        {"too many header bytes", answer(many_headers + "Content-Length: 0\r\n\r\n"), headers_too_large},
        {"closed before any reply", Script{true, {test::read_request(), test::close()}}, closed_gracefully},
        {"closed in the middle of the headers",
         Script{true, {test::read_request(), test::send("HTTP/1.1 200 OK\r\nContent-"), test::close()}},
         closed_gracefully},
        {"body cut short",
         Script{true,
                {test::read_request(), test::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
                 test::close()}},
         closed_gracefully},
        {"broken chunk size",
         answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"),
         "The server's reply could not be read: Illegal or missing hexadecimal sequence in chunked-encoding"},
        {"chunk longer than announced",
         answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"),
         "The server's reply could not be read: Malformed encoding found in chunked-encoding"},
        {"closed without TLS goodbye",
         Script{true,
                {test::read_request(), test::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
                 test::reset()}},
         closed_gracefully},
        {"body over the cap", answer("HTTP/1.1 200 OK\r\nContent-Length: 17000000\r\n\r\n"), reply_too_large},
        {"silent after the request", Script{true, {test::read_request(), test::hang()}}, read_timed_out},
        {"invalid utf-8",
         answer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n\"\xff\""),
         "The server's reply is not valid UTF-8 text."},
        {"unknown charset",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=x-nope\r\nContent-Length: 1\r\n\r\na"),
         "The server's reply uses an unknown character set: x-nope."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({c.script});
        HttpClient client(options());
        // Goes through failure_of, so in all these rows the message is also checked to be free of
        // the token.
        EXPECT_EQ(failure_of(client), c.message);
        // A new connection that fails is not tried again.
        EXPECT_EQ(server_->connections(), 1);
        EXPECT_EQ(server_->requests().size(), c.requests);
        server_.reset();
    }
}

// A status line is quoted whole, whatever bytes it holds: control characters (NUL, which would
// end the message early, ESC, the one-character CSI U+009B) and bytes that start no UTF-8
// character are shown as '?', so the message can neither be cut short nor drive a terminal.
TEST_F(HttpClientTest, StatusLinesAreShownWholeWithControlsAsQuestionMarks) {
    struct Case {
        const char* name;
        std::string reason;
        std::string shown;
    };
    // A control character that takes two bytes, such as C2 9B, becomes one question mark, not two.
    // C2 A0 is the first character after that range and must pass unchanged. The literals are
    // split after \x9b because a hex escape would otherwise swallow the digits or the letter c
    // that follow, and the text with NUL needs its length of 9, or it would end at "Bad".
    const std::vector<Case> cases{
        {"NUL", std::string("Bad\0Stuff", 9), "Bad?Stuff"},
        {"ESC and a colour", "\x1b[31mRed", "?[31mRed"},
        {"C1 control (CSI)",
         "\xc2\x9b"
         "31mRed",
         "?31mRed"},
        {"C1 control (NEL) and DEL", "next\xc2\x85line\x7f", "next?line?"},
        {"tab and a stray byte",
         "a\tb\x9b"
         "c",
         "a?b?c"},
        {"letters of any script unchanged", "Ошибка сервера \xc2\xa0ok", "Ошибка сервера \xc2\xa0ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reason goes out raw in the status line, so what is compared below is the client's
        // own cleaning of it.
        start({answer("HTTP/1.1 500 " + c.reason + "\r\nContent-Length: 0\r\n\r\n")});
        HttpClient client(options());
        EXPECT_EQ(failure_of(client), "HTTP/1.1 500 " + c.shown);
        server_.reset();
    }
}

// The headers of an interim reply (1xx) are news about nothing: its length, coding, wish to close
// and cookies neither frame nor change the final reply, nor the connection.
TEST_F(HttpClientTest, InterimRepliesFrameNothing) {
    // Each header would do harm if it were obeyed: the lengths would raise an error, the chunked
    // coding would misread the body, the close would cost a connection, and the cookie would turn
    // up in the second request.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"a length that is no number", "Content-Length: abc\r\n"},
        {"a length that is too large", "Content-Length: 99999999999\r\n"},
        {"a chunked coding", "Transfer-Encoding: chunked\r\n"},
        {"a wish to close", "Connection: close\r\n"},
        {"a cookie", "Set-Cookie: interim=1; Path=/\r\n"},
    };
    for (const auto& [name, header] : cases) {
        SCOPED_TRACE(name);
        std::string interim = "HTTP/1.1 100 Continue\r\n";
        // The header goes into both interim replies, 100 and 103. For the close row this gives
        // "HTTP/1.1 100 Continue", "Connection: close", a blank line, then the same under
        // "HTTP/1.1 103 Early Hints", and after that the final reply.
        interim.append(header).append("\r\nHTTP/1.1 103 Early Hints\r\n").append(header).append("\r\n");
        interim += ok_reply("final");
        start({Script{true,
                      {test::read_request(), test::send(interim), test::read_request(),
                       test::send(ok_reply("again"))}}});
        HttpClient client(options());
        EXPECT_EQ(client.get(url), "final");
        // The second get shows that the connection survived: its answer is in the same script, so
        // it can come over the first connection alone.
        EXPECT_EQ(client.get(url), "again");
        EXPECT_EQ(server_->connections(), 1);
        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_EQ(requests[1], plain_request) << "the interim reply set a cookie";
        server_.reset();
    }
}

// A server may answer as soon as the connection is up, before it has read the request, and close:
// the request then cannot go out (the peer is gone), but the reply that came is read and stands.
TEST_F(HttpClientTest, AReplyThatCameBeforeTheRequestWentOutIsRead) {
    // None of these scripts reads the request; the reply goes out straight after the handshake.
    const std::vector<std::pair<const char*, Script>> cases{
        {"the reply, then a close", Script{true, {test::send(ok_reply("early")), test::close()}}},
        {"the reply, then a hang-up without goodbye",
         Script{true, {test::send(ok_reply("early")), test::reset()}}},
        {"an error status, then a close",
         Script{true, {test::send("HTTP/1.1 503 Go Away\r\nContent-Length: 0\r\n\r\n"), test::close()}}},
    };
    for (const auto& [name, script] : cases) {
        SCOPED_TRACE(name);
        // Whether the sending fails or not depends on when the peer's close arrives; every try
        // must end the same way.
        for (int attempt = 0; attempt < 10; ++attempt) {
            SCOPED_TRACE(attempt);
            start({script});
            HttpClient client(options());
            // The first action holds the reply itself, so its status line tells which outcome to
            // expect: the body for a 200, the status line as the message for the 503.
            if (script.actions.front().bytes.starts_with("HTTP/1.1 200")) {
                try {
                    EXPECT_EQ(client.get(url), "early");
                } catch (const HttpError& error) {
                    ADD_FAILURE() << error.what();
                }
            } else {
                EXPECT_EQ(failure_of(client), "HTTP/1.1 503 Go Away");
            }
            server_.reset();
        }
    }
}

// An error status whose body is framed (a length, chunks) leaves the connection as fit as a
// success does: its body is read, within the caps, and the next request goes on the same one.
TEST_F(HttpClientTest, AnErrorReplyWithAFramedBodyKeepsTheConnection) {
    struct Case {
        const char* name;
        // Just the answer to the first request. The loop below puts it between the reading of the
        // first request and a second exchange on the same connection.
        std::vector<test::Action> reply;
        std::string message;
        int connections;
    };
    const std::string page = "<html><body>Internal Server Error</body></html>";
    // The chunks of 5 and 4 bytes spell "not found". In the second row the body comes 200 ms after
    // the head, so the client has to wait for it; if it gave up at the head, the late body would
    // be in the way of the next reply. In the last row nothing but the close marks the body's end,
    // so a second connection is right.
    const std::vector<Case> cases{
        {"a length and its body",
         {test::send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\n\r\n" + page)},
         "HTTP/1.1 500 Internal Server Error",
         1},
        {"the body a moment after the head",
         {test::send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: " + std::to_string(page.size()) +
                     "\r\n\r\n"),
          test::pause(200ms), test::send(page)},
         "HTTP/1.1 502 Bad Gateway",
         1},
        {"chunks",
         {test::send("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nnot "
                     "f\r\n4\r\nound\r\n0\r\n\r\n")},
         "HTTP/1.1 404 Not Found",
         1},
        {"a body until the close ends the connection",
         {test::send("HTTP/1.1 500 Oops\r\n\r\n" + page), test::close()},
         "HTTP/1.1 500 Oops",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script first{true, {test::read_request()}};
        first.actions.insert(first.actions.end(), c.reply.begin(), c.reply.end());
        first.actions.push_back(test::read_request());
        first.actions.push_back(test::send(ok_reply("{}")));
        // The second script is there for the row that closes; in the others the first script
        // serves both requests, and the count of connections below shows it.
        start({first, answer(ok_reply("{}"))});
        HttpClient client(options());
        EXPECT_EQ(failure_of(client), c.message);
        EXPECT_EQ(client.get(url), "{}");
        EXPECT_EQ(server_->connections(), c.connections);
        EXPECT_EQ(server_->requests().size(), 2U);
        server_.reset();
    }
}

// A kept connection may break just as the request goes out (the server closed it a moment
// before). Then, and only then, the request (a GET) goes once more on a new connection.
TEST_F(HttpClientTest, RequestLostOnAKeptConnectionGoesOnceMoreOnANewOne) {
    const std::string reply = ok_reply("{}");
    struct Case {
        const char* name;
        std::vector<Script> scripts;
        std::string message;  // empty: the second search gets its reply
        int connections;
        std::size_t requests;
    };
    // Three requests are the first search, the second one that got lost, and its repeat. The third
    // row loses the repeat as well, and then the error goes to the caller, with no further try. In
    // the last row some of the reply had already come, so nothing is repeated: one connection, two
    // requests. The 100 ms pause there lets those bytes reach the client before the reset, which
    // could otherwise discard them.
    const std::vector<Case> cases{
        {"reset after the request",
         {Script{true,
                 {test::read_request(), test::send(reply), test::read_request(), test::abort_connection()}},
          answer(reply)},
         "",
         2,
         3},
        {"closed after the request",
         {Script{true, {test::read_request(), test::send(reply), test::read_request(), test::close()}},
          answer(reply)},
         "",
         2,
         3},
        {"lost on the new connection as well",
         {Script{true,
                 {test::read_request(), test::send(reply), test::read_request(), test::abort_connection()}},
          Script{true, {test::read_request(), test::abort_connection()}}},
         "Socket Error # 104\r\nConnection reset by peer.",
         2,
         3},
        {"part of the reply came first",
         {Script{true,
                 {test::read_request(), test::send(reply), test::read_request(),
                  test::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"), test::pause(100ms),
                  test::abort_connection()}},
          answer(reply)},
         "Socket Error # 104\r\nConnection reset by peer.",
         1,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scripts);
        HttpClient client(options());
        // The first get has to succeed in all rows, because it is what turns the connection into a
        // kept one.
        EXPECT_EQ(client.get(url), "{}");
        if (c.message.empty()) {
            EXPECT_EQ(client.get(url), "{}");
        } else {
            EXPECT_EQ(failure_of(client), c.message);
        }
        EXPECT_EQ(server_->connections(), c.connections);
        EXPECT_EQ(server_->requests().size(), c.requests);
        server_.reset();
    }
}

// Bytes nobody asked for end a kept connection: waiting on it before a request goes out, the
// request goes on a new one; with a reply on it, the reply may be one of them, and the request goes
// once more on a new connection. On a new connection the first reply stands whatever follows it.
// No request goes out more than twice, and no reply is taken for another.
TEST_F(HttpClientTest, BytesNobodyAskedForEndTheKeptConnection) {
    const std::string first = ok_reply("first");
    const std::string stray = ok_reply("stray");
    struct Case {
        const char* name;
        std::vector<Script> scripts;
        // With a request sent ahead, the second request may already be on its way before the
        // second get is called.
        bool ahead;        // the second request is sent ahead
        std::string body;  // what the second get hands back
        int connections;
        std::size_t requests;
        std::string logged;  // a debug line of the second get, or nothing
    };
    // The body "wrong" is what a request would get if it were sent on the spoiled connection. In
    // the first row the 50 ms pause parts the stray reply from the first, so it is found waiting
    // later; in the next two both go out in one send, and the extra bytes are noticed with the
    // first reply. Three requests mean that the second went out twice, and the body then has to
    // come from the new connection, even though the old one delivered a "second" after the stray
    // one.
    const std::vector<Case> cases{
        {"waiting before the next request: it goes on a new connection",
         {Script{true,
                 {test::read_request(), test::send(first), test::pause(50ms), test::send(stray),
                  test::read_request(), test::send(ok_reply("wrong"))}},
          answer(ok_reply("second"))},
         false,
         "second",
         2,
         2,
         "Bytes nobody asked for were waiting on the kept connection; it is given up."},
        {"with the first reply of a connection: the reply stands, the next goes on a new one",
         {Script{true,
                 {test::read_request(), test::send(first + stray), test::read_request(),
                  test::send(ok_reply("wrong"))}},
          answer(ok_reply("second"))},
         false,
         "second",
         2,
         2,
         ""},
        {"the same, with a request to send ahead: nothing is sent ahead",
         {Script{true,
                 {test::read_request(), test::send(first + stray), test::read_request(),
                  test::send(ok_reply("wrong"))}},
          answer(ok_reply("second"))},
         true,
         "second",
         2,
         2,
         ""},
        {"with a reply on a kept connection: sent once more on a new one",
         {Script{true,
                 {test::read_request(), test::send(first), test::read_request(),
                  test::send(stray + ok_reply("second"))}},
          answer(ok_reply("second"))},
         false,
         "second",
         2,
         3,
         "Bytes nobody asked for came with the reply on the kept connection; sending again on a new one."},
        {"with the reply to a request sent ahead: sent once more on a new one",
         {Script{true,
                 {test::read_request(), test::send(first), test::read_request(),
                  test::send(stray + ok_reply("second"))}},
          answer(ok_reply("second"))},
         true,
         "second",
         2,
         3,
         "Bytes nobody asked for came with the reply on the kept connection; sending again on a new one."},
        {"again on the new connection: its first reply stands, and nothing goes a third time",
         {Script{true,
                 {test::read_request(), test::send(first), test::read_request(), test::send(stray + stray)}},
          answer(ok_reply("second") + stray)},
         false,
         "second",
         2,
         3,
         ""},
    };
    // Differs from the first address in the user's number, so the server's record shows which
    // search a request belongs to.
    const std::string second =
        "https://api.vk.com/method/friends.get?user_id=2&fields=name&access_token=" + token + "&v=5.130";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scripts);
        HttpClient client(options());
        if (c.ahead) {
            // Has to be registered before the first get, since it is the reading of that get's
            // reply that lets the request go. Returning true means it is still wanted.
            client.send_ahead(second, [](std::string_view /*reply*/) { return true; });
        }
        EXPECT_EQ(client.get(url, token), "first");
        std::this_thread::sleep_for(200ms);  // let the server act on its side of the first connection
        // Drops what the first get logged, so a line found below belongs to the second one.
        log_lines_.clear();
        EXPECT_EQ(client.get(second, token), c.body);
        EXPECT_EQ(server_->connections(), c.connections);
        const std::vector<std::string> requests = server_->requests();
        ASSERT_EQ(requests.size(), c.requests);
        // Starts at 1 because the first request is for user 1. Whatever came after it, repeats
        // included, must be for user 2.
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_NE(requests[i].find("user_id=2&"), std::string::npos) << i;
        }
        if (!c.logged.empty()) {
            EXPECT_NE(std::find(log_lines_.begin(), log_lines_.end(), c.logged), log_lines_.end());
        }
        server_.reset();
    }
}

// The idle limit is the time since the last byte came, whatever that byte was part of; the
// pauses that must not trip it are a third of it.
TEST_F(HttpClientTest, IdleLimitIsTheTimeSinceTheLastByte) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n";
    // The gaps of 300 ms stay under the idle limit of 1 s, while the reply as a whole takes longer
    // than that. It passes only if each piece starts the idle time afresh, in the head as well as
    // in the body.
    Script trickled{true, {test::read_request()}};
    for (auto& action : test::send_slowly(head + "0123456789", 8, 300ms)) {
        trickled.actions.push_back(std::move(action));
    }
    struct Case {
        const char* name;
        Script script;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"pieces a third of the limit apart, for longer than the limit", trickled, "body 0123456789"},
        {"silent after the head", Script{true, {test::read_request(), test::send(head), test::hang()}},
         read_timed_out},
        {"silent in the middle of a header line",
         Script{true, {test::read_request(), test::send("HTTP/1.1 200 OK\r\nContent-Le"), test::hang()}},
         read_timed_out},
        {"silent in the middle of the body",
         Script{true, {test::read_request(), test::send(head + "01234"), test::hang()}}, read_timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({c.script});
        HttpClientOptions limits = options();
        limits.limits.read_idle = 1s;
        // Raised far above the time these rows need, so the ceiling for the whole request cannot
        // end them in place of the idle limit.
        limits.limits.whole_request = 20s;
        HttpClient client(limits);
        try {
            // One field holds either a body or an error message; the prefix keeps a body from
            // being taken for a message.
            EXPECT_EQ("body " + client.get(url), c.outcome);
        } catch (const HttpError& error) {
            EXPECT_EQ(error.what(), c.outcome);
        }
        server_.reset();
    }
}

TEST_F(HttpClientTest, TricklingServerMeetsTheCeiling) {
    Script script{true,
                  {test::read_request(), test::send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")}};
    // A piece every 300 ms keeps the idle limit of 1 s from running out, so it is the ceiling of 2
    // s for the whole request that has to end this reply.
    for (const auto& action : test::send_slowly(std::string(1000, 'x'), 1, 300ms)) {
        script.actions.push_back(action);
    }
    start({script});
    HttpClientOptions slow = options();
    slow.limits.whole_request = 2s;
    HttpClient client(slow);
    EXPECT_EQ(failure_of(client), request_took_too_long);
}

TEST_F(HttpClientTest, TlsFailuresNameTheTlsProblem) {
    struct Case {
        const char* name;
        test::LeafOptions leaf;
        int max_tls;
        bool plain_and_silent;
        bool system_roots = false;
    };
    const std::vector<Case> cases{
        {"self-signed", {{"api.vk.com"}, false, true}, 0, false},
        {"expired", {{"api.vk.com"}, true, false}, 0, false},
        {"wrong host name", {{"www.example.com", "127.0.0.1"}, false, false}, 0, false},
        {"only TLS 1.0 and 1.1 offered", {}, TLS1_1_VERSION, false},
        {"no handshake at all", {}, 0, true},
        {"a CA that is not among the system's roots", {}, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If a handshake succeeded against expectation, the server would read the request, and the
        // check for an empty record below would catch it.
        start({Script{!c.plain_and_silent, {c.plain_and_silent ? test::hang() : test::read_request()}}},
              c.leaf, c.max_tls);
        HttpClientOptions tls = options();
        if (c.system_roots) {
            // Default settings replace the test's CA file, so the certificate is judged by the
            // system's roots, which do not include a CA made a moment ago.
            tls.tls = TlsSettings{};
        }
        HttpClient client(tls);
        const std::string message = failure_of(client);
        const std::string prefix = "Error connecting with SSL.\n";
        // Only the beginning is fixed; the rest is the TLS library's own description, whose
        // wording may differ between its versions, so it just has to be there.
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        EXPECT_GT(message.size(), prefix.size()) << "no description from the TLS library";
        EXPECT_TRUE(server_->requests().empty()) << "a request went out over an unchecked connection";
        server_.reset();
    }
}

TEST_F(HttpClientTest, SendsExactlyTheseBytesWhateverTheProxySettings) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        // Nothing in this test listens at that address, so a client that followed one of these
        // variables would not reach the server. The exceptions in NO_PROXY are cleared as well,
        // since they could hide such a client.
        setenv(name, "http://127.0.0.1:9", 1);
    }
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
    start({answer(ok_reply("{}"))});
    HttpClient client(options());
    client.get(url);
    // Done before the ASSERT below, which leaves the test when it fails, so that later tests do
    // not inherit the proxies.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        unsetenv(name);
    }
    ASSERT_EQ(server_->requests().size(), 1U);
    EXPECT_EQ(server_->requests()[0], plain_request);
}

TEST_F(HttpClientTest, CookiesComeBackOnLaterRequestsOnly) {
    // One connection serves all four requests. The first reply sets two cookies that apply, one
    // for a path that does not match and one that has already run out. The third reply changes
    // remixlang, so the new value shows in the fourth request, in its old place before remixstid.
    start({Script{true,
                  {test::read_request(),
                   test::send(ok_reply("{}",
                                       "Set-Cookie: remixlang=0; Path=/; Secure; HttpOnly\r\n"
                                       "Set-Cookie: remixstid=abc; Domain=.vk.com; Path=/\r\n"
                                       "Set-Cookie: elsewhere=1; Path=/other\r\n"
                                       "Set-Cookie: gone=1; Max-Age=0\r\n")),
                   test::read_request(), test::send(ok_reply("{}")), test::read_request(),
                   test::send(ok_reply("{}", "Set-Cookie: remixlang=3; Path=/\r\n")), test::read_request(),
                   test::send(ok_reply("{}"))}}});
    HttpClient client(options());
    for (int i = 0; i < 4; ++i) {
        client.get(url);
    }
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(requests[0], plain_request);
    EXPECT_EQ(requests[1], request_head + "Cookie: remixlang=0; remixstid=abc\r\n\r\n");
    EXPECT_EQ(requests[2], request_head + "Cookie: remixlang=0; remixstid=abc\r\n\r\n");
    EXPECT_EQ(requests[3], request_head + "Cookie: remixlang=3; remixstid=abc\r\n\r\n");
}

TEST_F(HttpClientTest, KeepsTheConnectionUnlessToldOrLost) {
    struct Case {
        const char* name;
        std::vector<Script> scripts;
        int connections;
    };
    const std::string reply = ok_reply("{}");
    // Wherever two connections are expected, the second script holds a single answer, so the
    // second request has to go out on the new connection and just once.
    const std::vector<Case> cases{
        {"kept open and reused",
         {Script{true, {test::read_request(), test::send(reply), test::read_request(), test::send(reply)}}},
         1},
        {"Connection: close in any case opens a new one",
         {answer(ok_reply("{}", "Connection: ClOsE\r\n")), answer(reply)},
         2},
        {"closed by the server meanwhile is replaced",
         {Script{true, {test::read_request(), test::send(reply), test::close()}}, answer(reply)},
         2},
        {"reset by the server meanwhile is replaced",
         {Script{true, {test::read_request(), test::send(reply), test::pause(100ms), test::reset()}},
          answer(reply)},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scripts);
        HttpClient client(options());
        EXPECT_EQ(client.get(url), "{}");
        std::this_thread::sleep_for(300ms);  // let the server act on its side of the first connection
        log_lines_.clear();
        EXPECT_EQ(client.get(url), "{}");
        EXPECT_EQ(server_->connections(), c.connections);
        EXPECT_EQ(server_->requests().size(), 2U);
        // A connection the server ended is noticed before the request goes out, not by losing it.
        for (const auto& line : log_lines_) {
            // "sending again" is part of what the client logs when it repeats a request. Its
            // absence shows that the dead connection was found before the request was sent.
            EXPECT_EQ(line.find("sending again"), std::string::npos) << mask_token(line, token);
        }
        server_.reset();
    }
}

// A request sent ahead goes out on the kept connection once the reply before it is read, and its
// reply is handed over only to a get for the same address.
TEST_F(HttpClientTest, ARequestSentAheadIsReadByTheGetForItsAddressAlone) {
    const std::string second =
        "https://api.vk.com/method/friends.get?user_id=2&access_token=" + token + "&v=5.130";
    const std::string other =
        "https://api.vk.com/method/friends.get?user_id=3&access_token=" + token + "&v=5.130";
    struct Case {
        const char* name;
        std::vector<Script> scripts;
        // What the callback returns when it is asked whether the request should still go ahead.
        bool wanted;
        std::string next;  // the address asked for after the first
        std::string body;  // what that get hands back
        int connections;
        std::size_t requests;
    };
    const std::string first_reply = ok_reply("first");
    // The requests tell the rows apart. When another address is asked for, the server sees the
    // first, the one sent ahead for user 2 and the one for user 3; the unread reply makes its
    // connection useless, hence the second one. When the server closes instead of replying, the
    // request for user 2 is seen twice. When it is not wanted, it waits for its own get and still
    // uses the kept connection.
    const std::vector<Case> cases{
        {"asked for next: read without sending again",
         {Script{true,
                 {test::read_request(), test::send(first_reply), test::read_request(),
                  test::send(ok_reply("second"))}}},
         true,
         second,
         "second",
         1,
         2},
        {"another address asked for: the reply ahead goes with its connection",
         {Script{true,
                 {test::read_request(), test::send(first_reply), test::read_request(),
                  test::send(ok_reply("second"))}},
          answer(ok_reply("other"))},
         true,
         other,
         "other",
         2,
         3},
        {"no longer wanted when the reply was read: sent when asked for",
         {Script{true,
                 {test::read_request(), test::send(first_reply), test::read_request(),
                  test::send(ok_reply("second"))}}},
         false,
         second,
         "second",
         1,
         2},
        {"closed by the server as it came: sent again on a new connection",
         {Script{true, {test::read_request(), test::send(first_reply), test::read_request(), test::close()}},
          answer(ok_reply("second"))},
         true,
         second,
         "second",
         2,
         3},
        {"the reply before closes the connection: nothing sent ahead",
         {answer(ok_reply("first", "Connection: close\r\n")), answer(ok_reply("second"))},
         true,
         second,
         "second",
         2,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scripts);
        HttpClient client(options());
        // Called with the body of the reply just read, before the decision to send. Both captures
        // and arguments stay local to the row, as the client is gone when the row ends.
        client.send_ahead(second, [&c](std::string_view reply) {
            EXPECT_EQ(reply, "first");
            return c.wanted;
        });
        EXPECT_EQ(client.get(url, token), "first");
        EXPECT_EQ(client.get(c.next, token), c.body);
        EXPECT_EQ(server_->connections(), c.connections);
        const std::vector<std::string> requests = server_->requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_NE(requests[1].find("user_id=2&"), std::string::npos);
        // Ten characters from "user_id" on are "user_id=2&" or "user_id=3&"; with the ampersand,
        // user 2 cannot be mistaken for a longer number that starts with 2.
        EXPECT_NE(requests.back().find(c.next.substr(c.next.find("user_id"), 10)), std::string::npos);
        server_.reset();
    }
    // A get that fails sends nothing ahead: the request goes out when it is asked for.
    start({Script{
        true,
        {test::read_request(), test::send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"),
         test::read_request(), test::send(ok_reply("second"))}}});
    HttpClient client(options());
    client.send_ahead(second, [](std::string_view /*reply*/) { return true; });
    EXPECT_EQ(failure_of(client), "HTTP/1.1 503 Service Unavailable");
    // Gives a request wrongly sent ahead the time to arrive, so that the count of one below means
    // something.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server_->requests().size(), 1U);
    // The one script of this server holds both exchanges, so this also shows that the 503 with its
    // length of zero left the connection usable.
    EXPECT_EQ(client.get(second, token), "second");
    EXPECT_EQ(server_->requests().size(), 2U);
}

TEST_F(HttpClientTest, UnusableLibraryFailsBeforeAnyConnection) {
    // A name that is not there, and a library that is there but is not OpenSSL's.
    for (const char* name : {"libssl-does-not-exist.so.3", "libc.so.6"}) {
        SCOPED_TRACE(name);
        start({answer(ok_reply("{}"))});
        HttpClientOptions broken = options();
        broken.tls_library = name;
        HttpClient client(broken);
        EXPECT_EQ(failure_of(client), could_not_load_ssl);
        EXPECT_EQ(failure_of(client), could_not_load_ssl) << "a second try must fail the same way";
        // The server is up and would answer, so a count of zero shows that the library is loaded
        // before any connection is tried.
        EXPECT_EQ(server_->connections(), 0);
        server_.reset();
    }
}

TEST_F(HttpClientTest, SilenceOnAReusedConnectionTimesOut) {
    start({Script{true,
                  {test::read_request(), test::send(ok_reply("{}")), test::read_request(), test::hang()}}});
    HttpClient client(options());
    EXPECT_EQ(client.get(url), "{}");
    // A timeout is not handled like a lost connection: the request went out and may be being
    // worked on, so it is not repeated, and the count of connections stays at one.
    EXPECT_EQ(failure_of(client), read_timed_out);
    EXPECT_EQ(server_->connections(), 1);
}

// A listener whose accept queue is full drops further connection attempts, so the TCP connect
// itself runs out of time.
TEST_F(HttpClientTest, ConnectThatNeverCompletesTimesOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The port was left at zero, so the system chose a free one, and getsockname below reads it
    // back. A backlog of 0 leaves room for hardly any finished connection, and nothing here calls
    // accept, so the four fillers are enough to fill it.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Non-blocking, so this only starts the attempt; all that counts is that the queue fills.
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Lets the fillers take their places in the queue; a client that came sooner might still get
    // in.
    std::this_thread::sleep_for(100ms);
    HttpClient client(options(ntohs(address.sin_port)));
    // 110 is Linux's number for a connection that timed out. The client's own connect limit of 1 s
    // is reported in the same form as an error of the socket.
    EXPECT_EQ(failure_of(client), "Socket Error # 110\r\nConnection timed out.");
    for (const int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

TEST_F(HttpClientTest, RefusedPortIsASocketError) {
    // A port that was just free: bound, noted, released.
    int port = 0;
    {
        // The system picks the port, as sin_port is zero. The socket is bound but does not listen,
        // and once it is closed a connection to that port is refused at once.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        ::close(fd);
    }
    HttpClient client(options(port));
    // 111 is Linux's number for a refused connection; the server of the fixture is not started
    // here, hence the explicit port.
    EXPECT_EQ(failure_of(client), "Socket Error # 111\r\nConnection refused.");
}

TEST_F(HttpClientTest, NonHttpsAddressIsRefused) {
    // No server runs in this test, so a port must be given. The address still carries the token,
    // and failure_of checks that the refusal does not repeat it.
    HttpClient client(options(1));
    EXPECT_EQ(failure_of(client, "http://api.vk.com/method/friends.get?access_token=" + token),
              not_an_https_address);
}

// In the child: the namespaces, the files over /etc, loopback up. Empty when all went well.
std::string prepare_private_network(const std::map<std::string, std::filesystem::path>& files) {
    // A mount namespace is asked for only when there are files to mount. unshare changes the
    // calling process itself, so this must run in the forked child and not in the test program. A
    // text that begins with SKIP makes the callers skip the test instead of failing it.
    const int flags = CLONE_NEWNET | (files.empty() ? 0 : CLONE_NEWNS);
    if (unshare(flags) != 0) {
        return "SKIP: no permission to make private namespaces";
    }
    // Returns with the loopback interface still down, as it is in a new network namespace. The
    // test of the unresolvable name relies on that.
    if (files.empty()) {
        return {};
    }
    // Mounts made here stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "SKIP: cannot make the mounts private";
    }
    for (const auto& [name, source] : files) {
        const std::string target = "/etc/" + name;
        // After a bind mount, /etc/hosts and the file in the test's folder are the same file. A
        // scenario that rewrites its copy in place therefore changes what the resolver reads. The
        // target has to exist already.
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "SKIP: cannot mount over " + target;
        }
    }
    // The socket sends nothing; it is merely a handle that the interface ioctls need.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the flags, adds IFF_UP and writes them back, so the other flags are kept. The comma
    // expression sets the new value just before the second call, and && skips both if the first
    // call failed.
    const bool up = ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP),
                     ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
    ::close(fd);
    return up ? std::string() : "cannot bring the loopback interface up";
}

// Runs `scenario` in a child process with a network namespace of its own, where nothing can
// leave the machine, and returns what it returned ("SKIP: why" when the machine refuses).
// `etc_files` ("hosts" and so on, with their content) are mounted over those in /etc, in a mount
// namespace of the child's, and the loopback interface is brought up; `scenario` may rewrite them
// through the paths it is given, which stand in for /etc/<name>.
using Scenario = std::function<std::string(const std::map<std::string, std::filesystem::path>& etc)>;

// The child has its own copy of memory after the fork, so its outcome comes back as text through a
// pipe. An EXPECT that failed in a scenario would be recorded in the child's copy of the test and
// lost; scenarios therefore describe what happened in a string, and the parent does the checking.
std::string in_private_network(const Scenario& scenario, const std::map<std::string, std::string>& etc_files,
                               const std::filesystem::path& folder) {
    std::map<std::string, std::filesystem::path> files;
    for (const auto& [name, content] : etc_files) {
        files[name] = folder / name;
        // Written before the fork, and the temporary stream closes at the end of the statement, so
        // the content is complete when the child mounts the file.
        std::ofstream(files[name]) << content;
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "pipe failed";
    }
    const pid_t child = fork();
    if (child < 0) {
        return "fork failed";
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string message;
        // Whatever standard exception is thrown is turned into text here. Without this it would
        // travel up into the child's copy of the test program, which could then run on as a second
        // one.
        try {
            message = prepare_private_network(files);
            if (message.empty()) {
                message = scenario(files);
            }
        } catch (const std::exception& error) {
            message = std::string("exception: ") + error.what();
        }
        const auto written = write(pipe_fds[1], message.data(), message.size());
        // _exit ends the child without running the exit handlers, the static destructors or the
        // flushing of output buffers, all of which it inherited from the parent, which will do the
        // same work itself.
        _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // Ends when read returns 0, once the last write end is closed. The parent had to close its own
    // copy first, or this loop would still wait after the child was gone.
    for (ssize_t n = 0; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Comes after the pipe is drained: waiting first could block for good if the child were stuck
    // writing a message larger than the pipe holds. It also clears away the finished child.
    waitpid(child, &status, 0);
    return message;
}

// With no interface up at all, the lookup fails at once.
TEST_F(HttpClientTest, UnresolvableNameGivesTheResolversCode) {
    const std::string message = in_private_network(
        [](const auto&) {
            // Fresh options without connect_to, so the host in the address is really looked up.
            // options() would lead around the resolver.
            HttpClientOptions options;
            options.limits.connect = 1s;
            HttpClient client(options);
            try {
                client.get("https://no-such-host.invalid/method/friends.get?access_token=" + token);
                return std::string("no failure");
            } catch (const HttpError& error) {
                return std::string(error.what());
            }
        },
        {}, dir_.path());
    if (message.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << message;
    }
    EXPECT_EQ(message.find(token), std::string::npos);
    // The code in brackets is the resolver's own and can vary with the machine's setup, so any
    // number will do, negative ones included.
    EXPECT_TRUE(g_regex_match_simple("^Error resolving host no-such-host\\.invalid: Error \\(-?[0-9]+\\)$",
                                     message.c_str(), static_cast<GRegexCompileFlags>(0),
                                     static_cast<GRegexMatchFlags>(0)))
        << message;
}

// The name is looked up for a new connection only: while the kept connection lasts, searches go
// on with the resolver gone, and only a new connection meets its failure. The API host is this
// machine through /etc/hosts, the stand-in listens on port 443, and DNS points at a port where
// nothing listens.
TEST_F(HttpClientTest, KeptConnectionNeedsNoNameLookup) {
    const std::string reply = ok_reply("{}");
    // Issued in the parent; the child gets a copy of the paths and reads the same files.
    const test::CertFiles files = ca_.issue("server");
    const std::string outcome = in_private_network(
        [&](const std::map<std::string, std::filesystem::path>& etc) {
            test::ServerOptions server_options;
            server_options.cert_file = files.cert;
            server_options.key_file = files.key;
            // With connect_to removed below, the client goes to the usual HTTPS port, so the
            // server must be there. It is the child's own network, so the port cannot clash with
            // one in use on the machine.
            server_options.port = 443;
            test::TlsServer server(
                server_options,
                {Script{true,
                        {test::read_request(), test::send(reply), test::read_request(), test::send(reply)}}});
            // A port is given because server_ is empty in this test. The endpoint is then dropped,
            // which leaves the CA file and the limits and makes the client look the name up.
            HttpClientOptions client_options = options(0);
            client_options.connect_to.reset();
            HttpClient client(client_options);
            std::string result = "first: " + client.get(url);
            // Takes api.vk.com out of /etc/hosts while the connection is up. Truncating keeps the
            // same file behind the mount, where replacing it by a new one would not, and the
            // stream is closed before the next get starts.
            std::ofstream(etc.at("hosts"), std::ios::trunc) << "127.0.0.1 localhost\n";
            result += ", kept: " + client.get(url);
            result += ", connections: " + std::to_string(server.connections());
            // A second client has no connection to go on with, so it must look the name up and now
            // finds it neither in the file nor through DNS.
            HttpClient fresh(client_options);
            try {
                fresh.get(url);
                result += ", new: no failure";
            } catch (const HttpError& error) {
                result += std::string(", new: ") + error.what();
            }
            return result;
        },
        {{"hosts", "127.0.0.1 localhost\n127.0.0.1 api.vk.com\n"},
         {"resolv.conf", "nameserver 127.0.0.1\n"},
         {"nsswitch.conf", "hosts: files dns\n"}},
        dir_.path());
    if (outcome.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome.find(token), std::string::npos);
    EXPECT_TRUE(g_regex_match_simple(
        "^first: \\{\\}, kept: \\{\\}, connections: 1, new: Error resolving host api\\.vk\\.com: Error "
        "\\(-?[0-9]+\\)$",
        outcome.c_str(), static_cast<GRegexCompileFlags>(0), static_cast<GRegexMatchFlags>(0)))
        << outcome;
}

// A resolver that takes in queries and never answers: the lookup counts against the connect limit
// (1 s here) and ends the search with the resolving message, long before the resolver's own 30 s.
TEST_F(HttpClientTest, ResolverThatNeverAnswersEndsWithinTheConnectLimit) {
    const std::string outcome = in_private_network(
        [](const auto&) {
            // Bound to the DNS port but not read from. The socket has to exist: without it the
            // system would report the port as unreachable, and the lookup could fail early instead
            // of hanging.
            const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return std::string("cannot listen on port 53");
            }
            HttpClientOptions client_options;
            client_options.limits.connect = 1s;
            // Kept far away, so that the connect limit of 1 s is the one that ends the lookup.
            client_options.limits.whole_request = 60s;
            HttpClient client(client_options);
            const auto started = std::chrono::steady_clock::now();
            std::string result;
            try {
                client.get(url);
                result = "no failure";
            } catch (const HttpError& error) {
                result = error.what();
            }
            const auto took = std::chrono::steady_clock::now() - started;
            ::close(silent);
            // The bound of 10 s leaves room for a slow machine above the limit of 1 s, and is
            // still well below the 30 s the resolver is told to wait.
            return result + (took < 10s ? ", within the limit" : ", after the limit");
        },
        {{"hosts", "127.0.0.1 localhost\n"},
         {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"},
         {"nsswitch.conf", "hosts: files dns\n"}},
        dir_.path());
    if (outcome.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << outcome;
    }
    // In glibc -3 is EAI_AGAIN, a failure that may pass. The client reports that code when its own
    // limit cuts the lookup short.
    EXPECT_EQ(outcome, "Error resolving host api.vk.com: Error (-3), within the limit");
}

TEST_F(HttpClientTest, FakeApiServerAnswersFromTheSampleFolder) {
    const std::filesystem::path replies = std::filesystem::path(VKF_SAMPLE_REPLIES);
    // A serving action answers requests from a function instead of from a fixed list, so one
    // script is enough for all the searches below.
    start({Script{true, {test::serve([&](const std::string& request) {
                      return test::fake_vk_reply(request, replies);
                  })}}});
    HttpClient client(options());
    auto for_user = [](const std::string& id) {
        return "https://api.vk.com/method/friends.get?user_id=" + id + "&fields=name&access_token=" + token +
               "&v=5.130";
    };
    EXPECT_NE(client.get(for_user("100000001")).find("\"count\":3"), std::string::npos);
    EXPECT_NE(client.get(for_user("100000001")).find("\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd"),
              std::string::npos);  // Иван
    EXPECT_NE(client.get(for_user("100000002")).find("\"count\":7"), std::string::npos);
    // A failing search in the middle: its reply must be read to the end, or the searches after it
    // could not go on over the same connection.
    EXPECT_EQ(failure_of(client, for_user("100000003")), "HTTP/1.1 500 Internal Server Error");
    // This reply holds no JSON object, and get still hands it back. The client judges status,
    // framing and character set, not what the text means; likewise the API's own error in the next
    // reply comes back as an ordinary body.
    EXPECT_EQ(client.get(for_user("100000004")).find('{'), std::string::npos);
    EXPECT_EQ(client.get(for_user("42")),
              "{\"error\":{\"error_code\":30,\"error_msg\":\"This profile is private\"}}\n");
    EXPECT_EQ(server_->connections(), 1) << "one connection for the whole run";
}

}  // namespace
}  // namespace vkf
