#include "bench/search_fixture.h"

#include "lookup/request_builder.h"


namespace vkf::bench {

namespace {

const std::string empty_reply = R"({"response":{"count":0,"items":[]}})";

}  // namespace

std::string http_reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nServer: kittenx\r\nContent-Type: application/json; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string friends_url() {
    return friends_get_url("1", bench_token);
}

std::string warm_up_url() {
    return friends_get_url("0", bench_token);
}

LocalApi::LocalApi(const std::string& body) {
    const test::CertFiles files = ca_.issue("server");
    test::ServerOptions options;
    options.cert_file = files.cert;
    options.key_file = files.key;
    const std::string reply = http_reply(body);
    const std::string short_reply = http_reply(empty_reply);
    server_ = std::make_unique<test::TlsServer>(
        options, std::vector<test::Script>{test::Script{
                     true, {test::serve([reply, short_reply](const std::string& request) {
                         return request.find("user_id=0&") != std::string::npos ? short_reply : reply;
                     })}}});
}

LocalApi::~LocalApi() = default;

}  // namespace vkf::bench
