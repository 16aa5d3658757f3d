// Hostile servers met by a whole search through the real HTTPS client. Whatever the peer does,
// the search must end within the client's limits with a sentence the user can read, leave the
// list and the count of the previous search in place (every one of these fails before the reply
// is in), say nothing of the token anywhere, and leave the client fit for the next search. And
// servers that send what nobody asked for, met by the exporter's batches: no member is ever given
// another member's list.
#include "base/text.h"
#include "friends/friend_record.h"
#include "http/http_client.h"
#include "http/http_errors.h"
#include "lookup/batch_search.h"
#include "lookup/friend_search.h"
#include "tests/support/fake_vk_replies.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/tls_server.h"

#include <glib.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vkf {
namespace {

using namespace std::chrono_literals;
using test::Script;

// Shaped like the real thing (71 lowercase hex digits) and easy to spot in any text.
const std::string token = "deadbeef" + std::string(55, '5') + "badc0ffe";

const std::string good_body =
    R"({"response":{"count":2,"items":[)"
    R"({"id":11,"first_name":"Анна","last_name":"Ким","can_access_closed":true,"is_closed":false},)"
    R"({"id":12,"first_name":"Олег","last_name":"Ли","can_access_closed":false,"is_closed":true}]}})";

std::string ok_head(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

Script good_server() {
    return Script{true,
                  {test::serve([](const std::string&) { return ok_head(good_body.size()) + good_body; })}};
}

Script answering(std::vector<test::Action> actions) {
    actions.insert(actions.begin(), test::read_request());
    return Script{true, std::move(actions)};
}

// One hostile peer: what its first connection does, the certificate it shows and the protocols
// it offers, and what the user is told.
struct Peer {
    const char* name;
    Script script;
    test::LeafOptions leaf;
    int max_tls = 0;
    // What the user is told; a peer on the edge of two limits may meet either.
    std::vector<std::string> messages;
    // TLS failures carry the TLS library's own words after a fixed first line.
    bool message_is_prefix = false;
    // The certificate or protocol is wrong on every connection, so the next search fails too.
    bool every_connection_fails = false;
};

std::vector<Peer> hostile_peers() {
    const std::string head = ok_head(good_body.size());
    const std::size_t fifty_mb = std::size_t{50} * 1024 * 1024;
    const std::string fifty_mb_body(fifty_mb, 'x');
    char chunk_size[32];
    (void)std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", fifty_mb);  // 9 bytes: always fits

    std::string ten_thousand_headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    for (int i = 0; i < 10000; ++i) {
        char line[64];
        (void)std::snprintf(line, sizeof line, "X-Hostile-%05d: %024d\r\n", i, i);  // 43 bytes: always fits
        ten_thousand_headers += line;
    }
    ten_thousand_headers += "Content-Length: " + std::to_string(good_body.size()) + "\r\n\r\n" + good_body;

    Script headers_trickled = answering({});
    for (auto& action : test::send_slowly(head + good_body, 1, 600ms)) {
        headers_trickled.actions.push_back(std::move(action));
    }

    std::vector<Peer> peers;
    // A byte well within the idle limit each time: only the ceiling on the whole request ends it.
    peers.push_back({"headers trickled a byte at a time", headers_trickled, {}, 0, {request_took_too_long}});
    peers.push_back({"Content-Length larger than the body, then closed",
                     answering({test::send(ok_head(good_body.size() + 500) + good_body), test::close()}),
                     {},
                     0,
                     {closed_gracefully}});
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    peers.push_back({"chunk size with a stray letter",
                     answering({test::send(chunked_head + "1g\r\n" + good_body + "\r\n0\r\n\r\n")}),
                     {},
                     0,
                     {"The server's reply could not be read: Malformed encoding found in chunked-encoding"}});
    peers.push_back(
        {"chunk size past 64 bits",
         answering({test::send(chunked_head + "1ffffffffffffffff\r\n" + good_body + "\r\n0\r\n\r\n")}),
         {},
         0,
         {"The server's reply could not be read: Too long hexadecimal number in chunked-encoding"}});
    peers.push_back({"negative chunk size",
                     answering({test::send(chunked_head + "-5\r\n" + good_body + "\r\n0\r\n\r\n")}),
                     {},
                     0,
                     {"The server's reply could not be read: Illegal or missing hexadecimal sequence in "
                      "chunked-encoding"}});
    peers.push_back({"50 MB body, length announced",
                     answering({test::send(ok_head(fifty_mb)), test::send(fifty_mb_body)}),
                     {},
                     0,
                     {reply_too_large}});
    peers.push_back({"50 MB body, chunked",
                     answering({test::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                           std::string(chunk_size) + fifty_mb_body + "\r\n0\r\n\r\n")}),
                     {},
                     0,
                     {reply_too_large}});
    peers.push_back({"50 MB body until the connection closes",
                     answering({test::send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + fifty_mb_body),
                                test::close()}),
                     {},
                     0,
                     {reply_too_large}});
    peers.push_back(
        {"10,000 header lines", answering({test::send(ten_thousand_headers)}), {}, 0, {headers_too_large}});
    peers.push_back(
        {"the token repeated in the status line",
         answering({test::send("HTTP/1.1 400 " + token + "\r\nContent-Length: 0\r\n\r\n"), test::close()}),
         {},
         0,
         {"HTTP/1.1 400 <hidden>"}});
    peers.push_back({"the token as the charset name",
                     answering({test::send("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=" +
                                           token + "\r\nContent-Length: " + std::to_string(good_body.size()) +
                                           "\r\n\r\n" + good_body),
                                test::close()}),
                     {},
                     0,
                     {"The server's reply uses an unknown character set: <hidden>."}});
    // Texts from the server are quoted up to 199 characters and an ellipsis, cut between characters.
    std::string cyrillic;
    for (int i = 0; i < 5000; ++i) {
        cyrillic += "я";
    }
    std::string cyrillic_kept;
    for (int i = 0; i < 199 - 13; ++i) {
        cyrillic_kept += "я";
    }
    peers.push_back(
        {"a status line of 10 kB",
         answering({test::send("HTTP/1.1 400 " + cyrillic + "\r\nContent-Length: 0\r\n\r\n"), test::close()}),
         {},
         0,
         {"HTTP/1.1 400 " + cyrillic_kept + "…"}});
    peers.push_back({"a charset name of 10 kB",
                     answering({test::send("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=" +
                                           std::string(10000, 'c') + "\r\nContent-Length: " +
                                           std::to_string(good_body.size()) + "\r\n\r\n" + good_body),
                                test::close()}),
                     {},
                     0,
                     {"The server's reply uses an unknown character set: " + std::string(199, 'c') + "…."}});
    peers.push_back({"reset once the request is in",
                     answering({test::abort_connection()}),
                     {},
                     0,
                     {"Socket Error # 104\r\nConnection reset by peer."}});
    peers.push_back({"a first line that is not a status line",
                     answering({test::send("garbage line\r\n\r\n")}),
                     {},
                     0,
                     {"garbage line"}});
    peers.push_back({"a header line of 200 kB",
                     answering({test::send("HTTP/1.1 200 OK\r\nX-Long: " +
                                           std::string(std::size_t{200} * 1024, 'x') + "\r\n\r\n")}),
                     {},
                     0,
                     {max_line_length_exceeded}});
    peers.push_back({"expired certificate",
                     answering({}),
                     {{"api.vk.com"}, true, false},
                     0,
                     {"Error connecting with SSL.\n"},
                     true,
                     true});
    peers.push_back({"only TLS 1.0 and 1.1 offered",
                     answering({}),
                     {},
                     TLS1_1_VERSION,
                     {"Error connecting with SSL.\n"},
                     true,
                     true});
    peers.push_back({"self-signed certificate",
                     answering({}),
                     {{"api.vk.com"}, false, true},
                     0,
                     {"Error connecting with SSL.\n"},
                     true,
                     true});
    return peers;
}

// Whether `message` is one of the peer's expected sentences.
bool told(const Peer& peer, const std::string& message) {
    return std::ranges::any_of(peer.messages, [&](const std::string& expected) {
        return peer.message_is_prefix ? message.size() > expected.size() && message.rfind(expected, 0) == 0
                                      : message == expected;
    });
}

class HostilePeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every domain, so that whatever any part of the program logs is looked at.
        g_log_set_default_handler(&collect_log, &log_lines_);
        log_handler_ = g_log_set_handler("vkfriends", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
                                         &collect_log, &log_lines_);
    }
    void TearDown() override {
        g_log_remove_handler("vkfriends", log_handler_);
        g_log_set_default_handler(g_log_default_handler, nullptr);
        EXPECT_FALSE(log_lines_.empty()) << "the search's debug line was not seen, so nothing was checked";
        for (const auto& line : log_lines_) {
            EXPECT_EQ(line.find(token), std::string::npos)
                << "log line carries the token: " << mask_token(line, token);
        }
    }

    static HttpClientOptions client_options(int port, const std::filesystem::path& ca_file) {
        HttpClientOptions options;
        options.connect_to = Endpoint{"127.0.0.1", port};
        options.tls.ca_file = ca_file;
        options.limits.connect = 1s;
        options.limits.read_idle = 2s;
        options.limits.whole_request = 3s;
        return options;
    }

    // One press of the search button; the error's message, or nothing when the search went through.
    std::optional<std::string> search(HttpClient& client) {
        const HttpGet get = [&](const std::string& url, std::string_view secret) {
            return client.get(url, secret);
        };
        try {
            search_friends("1", token, get, users_, [&](std::int32_t count) { count_ = count; });
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    }

    static void collect_log(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message,
                            gpointer lines) {
        static_cast<std::vector<std::string>*>(lines)->emplace_back(message);
    }

    test::TempDir dir_;
    test::TestCa ca_{dir_.path()};
    TUsers users_;
    std::int32_t count_ = 0;  // the last count handed over, as the label would show it
    std::vector<std::string> log_lines_;
    guint log_handler_ = 0;
};

TEST_F(HostilePeer, SearchFailsCleanlyAndTheWindowKeepsItsState) {
    const TUsers previous{TUser{"1", "https://vk.com/id1", "Павел Дуров"},
                          TUser{"-5", "https://vk.com/id-5", "Old Friend"}};
    const std::int32_t previous_count = 7;

    for (auto& peer : hostile_peers()) {
        SCOPED_TRACE(peer.name);
        const test::CertFiles files = ca_.issue("server", peer.leaf);
        test::ServerOptions server_options;
        server_options.cert_file = files.cert;
        server_options.key_file = files.key;
        server_options.max_tls_version = peer.max_tls;
        test::TlsServer server(server_options, {peer.script, good_server()});
        HttpClient client(client_options(server.port(), ca_.ca_file()));
        users_ = previous;
        count_ = previous_count;

        const std::optional<std::string> message = search(client);

        ASSERT_TRUE(message.has_value()) << "the hostile peer's reply was taken";
        EXPECT_TRUE(told(peer, *message)) << *message;
        EXPECT_EQ(message->find(token), std::string::npos) << mask_token(*message, token);
        EXPECT_EQ(message->find("access_token"), std::string::npos) << *message;

        ASSERT_EQ(users_.size(), previous.size()) << "the list changed before the reply was in";
        for (std::size_t i = 0; i < previous.size(); ++i) {
            EXPECT_EQ(users_[i].Id, previous[i].Id);
            EXPECT_EQ(users_[i].ProfileLink, previous[i].ProfileLink);
            EXPECT_EQ(users_[i].FullName, previous[i].FullName);
        }
        EXPECT_EQ(count_, previous_count);

        // The next press: a new connection, which here either is sound or fails the same way.
        const std::optional<std::string> next = search(client);
        if (peer.every_connection_fails) {
            ASSERT_TRUE(next.has_value());
            EXPECT_TRUE(told(peer, *next)) << *next;
            EXPECT_EQ(next->find(token), std::string::npos) << mask_token(*next, token);
            EXPECT_EQ(users_.size(), previous.size());
            EXPECT_EQ(count_, previous_count);
            EXPECT_TRUE(server.requests().empty()) << "a request went out over an unchecked connection";
        } else {
            EXPECT_FALSE(next.has_value()) << "the client stayed broken: " << next.value_or("");
            EXPECT_EQ(count_, 2);
            ASSERT_EQ(users_.size(), 2U);
            EXPECT_EQ(users_[0].FullName, "Анна Ким");
            EXPECT_EQ(users_[1].ProfileLink, "https://vk.com/id12");
            EXPECT_EQ(server.connections(), 2) << "the hostile connection was used again";
        }
        server.stop();
    }
}

// Starts a server whose every connection answers requests with `respond`.
std::unique_ptr<test::TlsServer> serving(test::TestCa& ca, const test::Responder& respond) {
    const test::CertFiles files = ca.issue("server");
    test::ServerOptions options;
    options.cert_file = files.cert;
    options.key_file = files.key;
    return std::make_unique<test::TlsServer>(options,
                                             std::vector<Script>{Script{true, {test::serve(respond)}}});
}

// A refusal with megabytes of text: the dialog quotes its first 200 characters, and nothing
// logged carries the rest.
TEST_F(HostilePeer, HugeRefusalTextIsCutShort) {
    const std::string words = "Отказано: " + std::string(std::size_t{2} * 1024 * 1024, 'x');
    const std::string refusal = R"({"error":{"error_code":100,"error_msg":")" + words + R"("}})";
    const auto server = serving(ca_, [&](const std::string&) { return ok_head(refusal.size()) + refusal; });
    HttpClient client(client_options(server->port(), ca_.ca_file()));
    count_ = 7;

    const std::optional<std::string> message = search(client);

    ASSERT_TRUE(message.has_value());
    // "Отказано: " is 10 characters; 199 in all, then the ellipsis.
    EXPECT_EQ(*message, "VK API error 100: Отказано: " + std::string(189, 'x') + "…");
    EXPECT_TRUE(users_.empty());
    EXPECT_EQ(count_, 7);
    for (const auto& line : log_lines_) {
        EXPECT_LT(line.size(), 1000U) << line.substr(0, 100);
    }
}

// A server that sets a thousand cookies on each of three replies: the jar keeps the newest fifty,
// every request stays small, and the search after them goes through like any other.
TEST_F(HostilePeer, ThousandsOfCookiesNeverBreakALaterSearch) {
    int replies = 0;
    const auto server = serving(ca_, [&](const std::string&) {
        ++replies;
        std::string cookies;
        for (int i = 0; replies <= 3 && i < 1000; ++i) {
            cookies += "Set-Cookie: r" + std::to_string(replies) + "c" + std::to_string(i) + "=" +
                       std::string(40, 'v') + "; Path=/\r\n";
        }
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cookies +
               "Content-Length: " + std::to_string(good_body.size()) + "\r\n\r\n" + good_body;
    });
    HttpClient client(client_options(server->port(), ca_.ca_file()));
    for (int search_number = 1; search_number <= 4; ++search_number) {
        SCOPED_TRACE(search_number);
        users_.clear();
        EXPECT_EQ(search(client), std::nullopt);
        EXPECT_EQ(users_.size(), 2U);
    }
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 4U);
    std::string expected_cookies;
    for (int i = 950; i < 1000; ++i) {
        expected_cookies += (i > 950 ? "; r3c" : "r3c") + std::to_string(i) + "=" + std::string(40, 'v');
    }
    EXPECT_NE(requests[3].find("\r\nCookie: " + expected_cookies + "\r\n"), std::string::npos)
        << requests[3].substr(0, 400);
    for (const auto& request : requests) {
        EXPECT_LE(request.size(), 9000U);
    }
}

// The answer to a batch, each list under the member it was asked for; member m's friends are m1 and
// m2, so that a list that reached another member would show.
std::string batch_answer(const std::string& request) {
    std::string elements;
    for (const test::FakeCall& call : test::fake_calls_of(request)) {
        const std::string& m = call.user_id;
        elements.append(elements.empty() ? "" : ",").append(R"({"id":)").append(m);
        elements.append(R"(,"offset":0,"friends":{"count":2,"items":[{"id":)").append(m);
        elements.append(R"(1,"first_name":"A","last_name":"B"},{"id":)").append(m);
        elements.append(R"(2,"first_name":"C","last_name":"D"}]}})");
    }
    const std::string body = R"({"response":[)" + elements + "]}";
    return ok_head(body.size()) + body;
}

// Servers that send what nobody asked for on the kept connection, every connection alike: a reply
// twice, at once or a little later; another request's answer unasked; every answer one request
// late. However the exporter's batches meet them, as fast as it goes (each request sent ahead as
// soon as the reply before it is in) or at a rate, no member is ever given another member's list:
// each gets its own or fails with a sentence that says whose list came, and no request goes out
// more than twice.
TEST_F(HostilePeer, NoBatchIsEverGivenAnotherMembersList) {
    struct Case {
        const char* name;
        test::Responder respond;
        test::AfterReply after_reply;
        // At a rate, the members of each batch but the first fail: every answer comes one request late.
        bool late_at_a_rate;
    };
    const auto nothing_after = [](const std::string&, const std::string&) { return test::Unasked{}; };
    const std::vector<Case> cases{
        {"each reply twice at once", batch_answer,
         [](const std::string&, const std::string& reply) {
             return test::Unasked{0ms, reply};
         },
         false},
        {"each reply again 50 ms later", batch_answer,
         [](const std::string&, const std::string& reply) {
             return test::Unasked{50ms, reply};
         },
         false},
        {"another batch's answer unasked after the second reply", batch_answer,
         [](const std::string&, const std::string&) {
             thread_local int replies = 0;
             const std::string other = batch_answer(
                 "GET /method/execute?code=" +
                 percent_encode(execute_code(std::vector<FriendsCall>{{97, 0}, {98, 0}, {99, 0}})) +
                 " HTTP/1.1\r\n\r\n");
             return ++replies == 2 ? test::Unasked{20ms, other} : test::Unasked{};
         },
         false},
        {"every answer one request late",
         [](const std::string& request) {
             thread_local std::string before;
             std::string answer = batch_answer(request);
             std::string late = before.empty() ? answer : before;
             before = std::move(answer);
             return late;
         },
         nothing_after, true},
    };
    constexpr std::int64_t batches = 6;
    constexpr std::int64_t batch_size = 3;
    for (const Case& c : cases) {
        for (const bool at_a_rate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (at_a_rate ? ", at a rate" : ", as fast as it goes"));
            const test::CertFiles files = ca_.issue("server");
            test::ServerOptions server_options;
            server_options.cert_file = files.cert;
            server_options.key_file = files.key;
            test::TlsServer server(server_options, {Script{true, {test::serve(c.respond, c.after_reply)}}});
            HttpClient client(client_options(server.port(), ca_.ca_file()));
            const HttpGet get = [&](const std::string& url, std::string_view secret) {
                return client.get(url, secret);
            };
            std::vector<std::vector<FriendsCall>> asked(batches);
            for (std::int64_t m = 1; m <= batches * batch_size; ++m) {
                asked[(m - 1) / batch_size].push_back(FriendsCall{m, 0});
            }
            std::map<std::int64_t, std::string> results;
            for (std::size_t b = 0; b < asked.size(); ++b) {
                if (at_a_rate) {
                    std::this_thread::sleep_for(150ms);
                } else if (b + 1 < asked.size()) {
                    client.send_ahead(execute_url(asked[b + 1], token),
                                      [](std::string_view) { return true; });
                }
                const std::vector<FriendsCall>& calls = asked[b];
                ask_friends_batch(calls, token, get, [&](std::size_t call, CallResult& result) {
                    const std::string m = std::to_string(calls[call].user_id);
                    std::string got = result.failure.value_or("");
                    for (const TUser& user : result.page.friends) {
                        got += user.Id + " ";
                    }
                    results[calls[call].user_id] = got;
                    // Its own list, or a sentence that says whose came.
                    if (!result.failure) {
                        EXPECT_EQ(got, std::string(m).append("1 ").append(m).append("2 ")) << "member " << m;
                    } else {
                        EXPECT_TRUE(
                            result.failure->starts_with("The reply from VK holds the list of member "))
                            << *result.failure;
                    }
                });
            }
            ASSERT_EQ(results.size(), static_cast<std::size_t>(batches * batch_size));
            // Each request went out at most twice.
            std::map<std::string, int> sent;
            for (const std::string& request : server.requests()) {
                EXPECT_LE(++sent[request.substr(0, request.find("\r\n"))], 2);
            }
            if (at_a_rate) {
                // What came between the requests was seen before the next went out.
                for (const auto& [m, got] : results) {
                    const std::string own = std::to_string(m) + "1 " + std::to_string(m) + "2 ";
                    if (c.late_at_a_rate && m > batch_size) {
                        const std::int64_t came = m - batch_size;
                        EXPECT_EQ(got, "The reply from VK holds the list of member " + std::to_string(came) +
                                           " where the list of member " + std::to_string(m) +
                                           " was asked for.");
                    } else {
                        EXPECT_EQ(got, own);
                    }
                }
            }
            server.stop();
        }
    }
}

}  // namespace
}  // namespace vkf
