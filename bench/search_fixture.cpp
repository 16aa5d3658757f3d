/*
 * Stands in for the service: the constructor has the test CA issue a certificate, builds three
 * complete HTTP replies, and starts a TLS server whose handler picks one by the user id in the
 * request. The address functions differ only in that id, so each one selects its reply.
 */
#include "bench/search_fixture.h"

#include "lookup/vk_addresses.h"

namespace vkf::bench {

namespace {

constexpr const char* empty_reply = R"({"response":{"count":0,"items":[]}})";

// Content-Length counts bytes, so UTF-8 names are measured correctly. Extra headers must be empty
// or whole lines ending in CRLF.
std::string reply_with_head(const std::string& body, const std::string& extra_headers) {
    return "HTTP/1.1 200 OK\r\nServer: kittenx\r\nContent-Type: application/json; charset=utf-8\r\n" +
           extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

std::string http_reply(const std::string& body) {
    return reply_with_head(body, "");
}

std::string friends_url() {
    return friends_get_url("1", bench_token);
}

std::string warm_up_url() {
    return friends_get_url("0", bench_token);
}

std::string closing_url() {
    return friends_get_url("2", bench_token);
}

LocalApi::LocalApi(const std::string& body, int port) {
    const test::CertFiles files = ca_.issue("server");
    test::ServerOptions options;
    options.cert_file = files.cert;
    options.key_file = files.key;
    options.port = port;
    const std::string reply = http_reply(body);
    const std::string short_reply = http_reply(empty_reply);
    const std::string closing_reply = reply_with_head(empty_reply, "Connection: close\r\n");
    // The handler outlives this constructor, so it captures its own copies of the replies.
    server_ = std::make_unique<test::TlsServer>(
        options, std::vector<test::Script>{test::Script{
                     true, {test::serve([reply, short_reply, closing_reply](const std::string& request) {
                         // The ampersand ends the number: user_id=25& is not taken for user 2.
                         const bool warm_up = request.find("user_id=0&") != std::string::npos;
                         const bool closing = request.find("user_id=2&") != std::string::npos;
                         const std::string& answer = warm_up ? short_reply : closing ? closing_reply : reply;
                         return answer;
                     })}}});
}

LocalApi::~LocalApi() = default;

}  // namespace vkf::bench
