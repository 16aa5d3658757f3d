#include "bench/search_fixture.h"

#include "lookup/request_builder.h"

#include <array>

namespace vkf::bench {

namespace {

constexpr std::array<const char*, 6> first_names{"Александр", "Мария", "Ivan",
                                                 "Екатерина", "Ольга", "Дмитрий"};
constexpr std::array<const char*, 6> last_names{
    "Константинопольский", "Иванова", "Petrov", "Смирнова", "Ким", "Фёдоров"};

const std::string empty_reply = R"({"response":{"count":0,"items":[]}})";

}  // namespace

std::string friends_reply(int friends) {
    std::string reply = R"({"response":{"count":)" + std::to_string(friends) + R"(,"items":[)";
    reply.reserve(static_cast<std::size_t>(friends) * 190 + 64);
    for (int i = 0; i < friends; ++i) {
        const long long id = 100000 + 7919LL * i + (i % 97 == 0 ? 3000000000LL : 0);
        const bool closed = i % 3 == 0;
        reply += i > 0 ? ",{" : "{";
        reply += R"("id":)" + std::to_string(id);
        reply += R"(,"first_name":")" + std::string(first_names.at(static_cast<std::size_t>(i % 6)));
        reply += R"(","last_name":")" + std::string(last_names.at(static_cast<std::size_t>((i / 6) % 6)));
        reply += R"(","can_access_closed":)" + std::string(closed ? "false" : "true");
        reply += R"(,"is_closed":)" + std::string(closed ? "true" : "false");
        reply +=
            R"(,"track_code":"a1b2c3d4)" + std::to_string(i) + R"(Xq7-LmNoPqRsTuVwXyZ0123456789abcdef"})";
    }
    reply += "]}}";
    return reply;
}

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
