#include "tests/support/fake_vk_replies.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace vkf::test {

namespace {

namespace json = boost::json;

std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string reply(const std::string& status_line, const std::string& headers, const std::string& body) {
    return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::string json_reply(const std::string& body) {
    return reply("HTTP/1.1 200 OK", "Content-Type: application/json; charset=utf-8\r\n", body);
}

std::string refusal(int code, const std::string& message) {
    json::object error{{"error_code", code}, {"error_msg", message}};
    return json_reply(json::serialize(json::object{{"error", std::move(error)}}));
}

// A stored reply written with plain line ends; the wire wants CR LF and a right length.
std::string raw_reply(const std::string& stored) {
    const auto blank = stored.find("\n\n");
    const std::string head = stored.substr(0, blank);
    const std::string body = blank == std::string::npos ? std::string{} : stored.substr(blank + 2);
    std::istringstream lines(head);
    std::string status_line;
    std::getline(lines, status_line);
    std::string headers;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        headers += line + "\r\n";
    }
    if (!status_line.empty() && status_line.back() == '\r') {
        status_line.pop_back();
    }
    return reply(status_line, headers, body);
}

std::string query_value(const std::string& query, const std::string& name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (pair.rfind(name + "=", 0) == 0) {
            return pair.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return {};
}

std::string percent_decoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The path and the query of the request line.
std::pair<std::string, std::string> target_of(const std::string& request) {
    std::istringstream parts(request.substr(0, request.find("\r\n")));
    std::string method;
    std::string target;
    parts >> method >> target;
    const auto question = target.find('?');
    return {target.substr(0, question), question == std::string::npos ? std::string{} : target.substr(question + 1)};
}

bool plain_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The calls of an execute's code, or nothing when the code is anything but API.friends.get calls.
std::optional<std::vector<FakeCall>> calls_in_code(const std::string& code) {
    std::vector<FakeCall> calls;
    constexpr std::string_view call_start = "API.friends.get(";
    for (auto at = code.find("API."); at != std::string::npos; at = code.find("API.", at + 1)) {
        if (code.compare(at, call_start.size(), call_start) != 0) {
            return std::nullopt;
        }
        const auto open = at + call_start.size();
        const auto close = code.find(')', open);
        if (close == std::string::npos) {
            return std::nullopt;
        }
        boost::system::error_code ec;
        const json::value arguments = json::parse(code.substr(open, close - open), ec);
        const json::object* fields = ec ? nullptr : arguments.if_object();
        if (fields == nullptr || !fields->contains("user_id")) {
            return std::nullopt;
        }
        FakeCall call;
        const json::value& user_id = fields->at("user_id");
        call.user_id = user_id.is_string() ? std::string(user_id.get_string()) : json::serialize(user_id);
        if (const json::value* offset = fields->if_contains("offset"); offset != nullptr && offset->is_int64()) {
            call.offset = static_cast<std::size_t>(std::max<std::int64_t>(0, offset->get_int64()));
        }
        calls.push_back(std::move(call));
    }
    if (calls.empty()) {
        return std::nullopt;
    }
    return calls;
}

// Friend i of a made-up list.
json::object made_up_friend(std::size_t i) {
    static constexpr std::array<std::pair<const char*, const char*>, 4> names{
        {{"Иван", "Петров"}, {"Мария", "Смирнова"}, {"Алексей", "Кузнецов"}, {"Ольга", "Иванова"}}};
    const auto& [first, last] = names.at(i % names.size());
    return json::object{{"id", 500000000 + static_cast<std::int64_t>(i)}, {"first_name", first}, {"last_name", last}};
}

std::string made_up_list(std::size_t count) {
    json::array items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        items.emplace_back(made_up_friend(i));
    }
    return json::serialize(json::object{{"response", json::object{{"count", count}, {"items", std::move(items)}}}});
}

// One page of a friends.get answer: the stored text as it is when it is one page from the start,
// else the page from `offset` with the whole list's count.
std::string paged(const std::string& body, std::size_t offset) {
    boost::system::error_code ec;
    json::value value = json::parse(body, ec);
    json::value* items = ec ? nullptr : value.find_pointer("/response/items", ec);
    if (items == nullptr || !items->is_array() || (offset == 0 && items->get_array().size() <= fake_page_size)) {
        return body;
    }
    json::array& all = items->get_array();
    const std::size_t from = std::min(offset, all.size());
    const std::size_t to = std::min(from + fake_page_size, all.size());
    json::array page(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    *items = std::move(page);
    return json::serialize(value);
}

// What friends.get answers for one call: a whole raw reply (a .http file, or a server error when
// nothing answers), or the JSON body.
struct CallAnswer {
    std::optional<std::string> raw;
    std::string body;
};

CallAnswer answer_call(const FakeCall& call, const std::filesystem::path& replies) {
    std::optional<std::string> body;
    // Only plain digits name a file, so nothing sent can reach outside the folder.
    if (plain_digits(call.user_id)) {
        if (auto stored = read_file(replies / (call.user_id + ".http"))) {
            return {raw_reply(*stored), {}};
        }
        body = read_file(replies / (call.user_id + ".json"));
        if (!body) {
            if (auto count = read_file(replies / (call.user_id + ".friends"))) {
                body = made_up_list(std::strtoul(count->c_str(), nullptr, 10));
            }
        }
    }
    if (!body) {
        body = read_file(replies / "default.json");
    }
    if (!body) {
        return {reply("HTTP/1.1 500 Internal Server Error", "", "no default.json in the replies folder"), {}};
    }
    return {std::nullopt, paged(*body, call.offset)};
}

// Held back as a slow server would; only this connection's thread waits.
void delay_for(const std::vector<FakeCall>& calls, const std::filesystem::path& replies) {
    double longest = 0;
    for (const FakeCall& call : calls) {
        if (plain_digits(call.user_id)) {
            if (auto delay = read_file(replies / (call.user_id + ".delay"))) {
                longest = std::max(longest, std::strtod(delay->c_str(), nullptr));
            }
        }
    }
    if (longest > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(longest));
    }
}

std::string execute_reply(const std::string& query, const std::filesystem::path& replies,
                          const FakeVkLimits& limits) {
    const auto calls = calls_in_code(percent_decoded(query_value(query, "code")));
    if (!calls) {
        return refusal(12, "Unable to compile code");
    }
    if (calls->size() > fake_max_calls) {
        return refusal(13, "Runtime error occurred during code invocation: Too many API calls");
    }
    delay_for(*calls, replies);
    json::array response;
    json::array errors;
    for (const FakeCall& call : *calls) {
        CallAnswer answer = answer_call(call, replies);
        if (answer.raw) {
            return *answer.raw;
        }
        boost::system::error_code ec;
        json::value value = json::parse(answer.body, ec);
        if (ec) {
            value = json::value();
        }
        // A pointer that finds nothing sets its error code; each lookup gets its own.
        boost::system::error_code not_found;
        if (json::value* result = value.find_pointer("/response", not_found)) {
            response.emplace_back(std::move(*result));
            continue;
        }
        response.emplace_back(false);
        const json::value* code = value.find_pointer("/error/error_code", not_found);
        const json::value* message = value.find_pointer("/error/error_msg", not_found);
        errors.emplace_back(json::object{{"method", "friends.get"},
                                         {"error_code", code != nullptr ? *code : json::value(1)},
                                         {"error_msg", message != nullptr ? *message : json::value("Unknown error occurred")}});
    }
    json::object answer{{"response", std::move(response)}};
    if (!errors.empty()) {
        answer.emplace("execute_errors", std::move(errors));
    }
    std::string body = json::serialize(answer);
    if (limits.max_execute_bytes != 0 && body.size() > limits.max_execute_bytes) {
        return refusal(13, "Runtime error occurred during code invocation: Response size is too big");
    }
    return json_reply(body);
}

}  // namespace

bool is_execute(const std::string& request) {
    return target_of(request).first == "/method/execute";
}

std::vector<FakeCall> fake_calls_of(const std::string& request) {
    const auto [path, query] = target_of(request);
    if (path == "/method/friends.get") {
        return {FakeCall{query_value(query, "user_id"), std::strtoul(query_value(query, "offset").c_str(), nullptr, 10)}};
    }
    if (path == "/method/execute") {
        return calls_in_code(percent_decoded(query_value(query, "code"))).value_or(std::vector<FakeCall>{});
    }
    return {};
}

std::string fake_vk_reply(const std::string& request, const std::filesystem::path& replies,
                          const FakeVkLimits& limits) {
    if (request.rfind("GET ", 0) != 0) {
        return reply("HTTP/1.1 405 Method Not Allowed", "", "");
    }
    const auto [path, query] = target_of(request);
    if (path == "/method/execute") {
        return execute_reply(query, replies, limits);
    }
    if (path != "/method/friends.get") {
        return reply("HTTP/1.1 404 Not Found", "Content-Type: text/html\r\n", "<html>Not Found</html>");
    }
    const std::vector<FakeCall> calls = fake_calls_of(request);
    delay_for(calls, replies);
    CallAnswer answer = answer_call(calls.front(), replies);
    return answer.raw ? *answer.raw : json_reply(answer.body);
}

}  // namespace vkf::test
