#include "tests/support/fake_vk_replies.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (text[i] == '+') {
            decoded += ' ';  // as a form encodes a blank, which HTTP libraries send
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
    return {target.substr(0, question),
            question == std::string::npos ? std::string{} : target.substr(question + 1)};
}

bool plain_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// An execute's code as the stand-in runs it: "return <value>;", where <value> is JSON but for the
// API.friends.get({...}) calls standing in it. The calls in order, and the text of <value> around
// them: `around` has one piece more than there are calls.
struct FakeCode {
    std::vector<FakeCall> calls;
    std::vector<std::string> around;
};

// One call's arguments, or nothing when they are not an object with a user_id.
std::optional<FakeCall> call_of(const std::string& arguments) {
    boost::system::error_code ec;
    const json::value parsed = json::parse(arguments, ec);
    const json::object* fields = ec ? nullptr : parsed.if_object();
    if (fields == nullptr || !fields->contains("user_id")) {
        return std::nullopt;
    }
    FakeCall call;
    const json::value& user_id = fields->at("user_id");
    call.user_id = user_id.is_string() ? std::string(user_id.get_string()) : json::serialize(user_id);
    if (const json::value* offset = fields->if_contains("offset"); offset != nullptr && offset->is_int64()) {
        call.offset = static_cast<std::size_t>(std::max<std::int64_t>(0, offset->get_int64()));
    }
    return call;
}

// The code's calls and the text around them, or nothing when the code is anything but a value
// made of JSON and API.friends.get calls.
std::optional<FakeCode> code_of(const std::string& code) {
    constexpr std::string_view code_start = "return ";
    constexpr std::string_view call_start = "API.friends.get(";
    if (!code.starts_with(code_start) || !code.ends_with(";")) {
        return std::nullopt;
    }
    const std::string value = code.substr(code_start.size(), code.size() - code_start.size() - 1);
    FakeCode parsed;
    std::string with_nulls;  // the value with null for each call, which must be JSON
    std::size_t from = 0;
    for (auto at = value.find("API."); at != std::string::npos; at = value.find("API.", from)) {
        const auto close = value.find(')', at);
        if (value.compare(at, call_start.size(), call_start) != 0 || close == std::string::npos) {
            return std::nullopt;
        }
        auto call = call_of(value.substr(at + call_start.size(), close - at - call_start.size()));
        if (!call) {
            return std::nullopt;
        }
        parsed.calls.push_back(std::move(*call));
        parsed.around.push_back(value.substr(from, at - from));
        with_nulls += parsed.around.back() + "null";
        from = close + 1;
    }
    parsed.around.push_back(value.substr(from));
    with_nulls += parsed.around.back();
    boost::system::error_code ec;
    static_cast<void>(json::parse(with_nulls, ec));
    if (ec || parsed.calls.empty()) {
        return std::nullopt;
    }
    return parsed;
}

// Friend i of a made-up list.
json::object made_up_friend(std::size_t i) {
    static constexpr std::array<std::pair<const char*, const char*>, 4> names{
        {{"Иван", "Петров"}, {"Мария", "Смирнова"}, {"Алексей", "Кузнецов"}, {"Ольга", "Иванова"}}};
    const auto& [first, last] = names.at(i % names.size());
    return json::object{
        {"id", 500000000 + static_cast<std::int64_t>(i)}, {"first_name", first}, {"last_name", last}};
}

std::string made_up_list(std::size_t count) {
    json::array items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        items.emplace_back(made_up_friend(i));
    }
    return json::serialize(
        json::object{{"response", json::object{{"count", count}, {"items", std::move(items)}}}});
}

// What one friends.get call answers: a whole raw reply (a .http file, or a server error when nothing
// answers), or a JSON body and the piece an execute answer takes from it: the text of the body's
// `response`, or of the execute_errors entry its refusal becomes.
struct CallAnswer {
    std::optional<std::string> raw;
    std::string body;
    bool listed = false;
    std::string piece;
};

std::string error_entry(const json::value& reply) {
    boost::system::error_code not_found;
    const json::value* code = reply.find_pointer("/error/error_code", not_found);
    const json::value* message = reply.find_pointer("/error/error_msg", not_found);
    return json::serialize(
        json::object{{"method", "friends.get"},
                     {"error_code", code != nullptr ? *code : json::value(1)},
                     {"error_msg", message != nullptr ? *message : json::value("Unknown error occurred")}});
}

// The answer to a call from `offset` for a stored body: the stored text as it is when it is one page
// from the start, else the page from `offset` with the whole list's count.
CallAnswer answer_from(const std::string& body, std::size_t offset) {
    CallAnswer answer;
    boost::system::error_code ec;
    json::value value = json::parse(body, ec);
    constexpr std::string_view whole_start = R"({"response":)";
    if (ec && body.starts_with(whole_start) && body.ends_with("}")) {
        // A stored reply that Boost will not read (half of a surrogate pair in a name) goes out as it
        // is, its `response` as written.
        answer.body = body;
        answer.listed = true;
        answer.piece = body.substr(whole_start.size(), body.size() - whole_start.size() - 1);
        return answer;
    }
    if (ec) {
        value = json::value();
    }
    boost::system::error_code not_found;
    json::value* response = value.find_pointer("/response", not_found);
    json::value* items = value.find_pointer("/response/items", not_found);
    answer.body = body;
    if (items != nullptr && items->is_array() && (offset > 0 || items->get_array().size() > fake_page_size)) {
        json::array& all = items->get_array();
        const std::size_t from = std::min(offset, all.size());
        const std::size_t to = std::min(from + fake_page_size, all.size());
        *items = json::array(all.begin() + static_cast<std::ptrdiff_t>(from),
                             all.begin() + static_cast<std::ptrdiff_t>(to));
        answer.body = json::serialize(value);
    }
    answer.listed = response != nullptr;
    answer.piece = answer.listed ? json::serialize(*response) : error_entry(value);
    return answer;
}

// Answers worked out once for each file and offset, again when the file changes: a benchmark asks for
// the same lists thousands of times, and the stand-in's own time should not hide the client's.
class AnswerCache {
  public:
    template <typename Make>
    std::shared_ptr<const CallAnswer> get(const std::filesystem::path& file, std::size_t offset,
                                          const Make& make) {
        std::error_code error;
        const auto written = std::filesystem::last_write_time(file, error);
        const auto size = std::filesystem::file_size(file, error);
        const std::string key = file.string() + "@" + std::to_string(offset);
        {
            const std::lock_guard lock(mutex_);
            const auto found = entries_.find(key);
            if (!error && found != entries_.end() && found->second.written == written &&
                found->second.size == size) {
                return found->second.answer;
            }
        }
        auto answer = std::make_shared<const CallAnswer>(make());
        if (!error) {
            const std::lock_guard lock(mutex_);
            entries_[key] = Entry{written, size, answer};
        }
        return answer;
    }

  private:
    struct Entry {
        std::filesystem::file_time_type written;
        std::uintmax_t size = 0;
        std::shared_ptr<const CallAnswer> answer;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

std::shared_ptr<const CallAnswer> answer_call(const FakeCall& call, const std::filesystem::path& replies) {
    static AnswerCache cache;
    // Only plain digits name a file, so nothing sent can reach outside the folder.
    if (plain_digits(call.user_id)) {
        if (auto stored = read_file(replies / (call.user_id + ".http"))) {
            return std::make_shared<const CallAnswer>(CallAnswer{raw_reply(*stored), {}, false, {}});
        }
        const auto json_file = replies / (call.user_id + ".json");
        if (std::filesystem::exists(json_file)) {
            return cache.get(json_file, call.offset,
                             [&] { return answer_from(read_file(json_file).value_or(""), call.offset); });
        }
        const auto count_file = replies / (call.user_id + ".friends");
        if (std::filesystem::exists(count_file)) {
            return cache.get(count_file, call.offset, [&] {
                const std::string count = read_file(count_file).value_or("0");
                return answer_from(made_up_list(std::strtoul(count.c_str(), nullptr, 10)), call.offset);
            });
        }
    }
    const auto default_file = replies / "default.json";
    if (!std::filesystem::exists(default_file)) {
        return std::make_shared<const CallAnswer>(CallAnswer{
            reply("HTTP/1.1 500 Internal Server Error", "", "no default.json in the replies folder"),
            {},
            false,
            {}});
    }
    return cache.get(default_file, call.offset,
                     [&] { return answer_from(read_file(default_file).value_or(""), call.offset); });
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
    const auto code = code_of(percent_decoded(query_value(query, "code")));
    if (!code) {
        return refusal(12, "Unable to compile code");
    }
    const std::vector<FakeCall>* calls = &code->calls;
    if (calls->size() > fake_max_calls) {
        return refusal(13, "Runtime error occurred during code invocation: Too many API calls");
    }
    delay_for(*calls, replies);
    std::vector<std::shared_ptr<const CallAnswer>> answers;
    std::size_t size = 64;
    for (std::size_t i = 0; i < calls->size(); ++i) {
        answers.push_back(answer_call((*calls)[i], replies));
        if (answers.back()->raw) {
            return *answers.back()->raw;
        }
        size += answers.back()->piece.size() + code->around[i].size() + 8;
    }
    // Made in one buffer: the answers run to megabytes. Each call's result takes its place in the
    // value the code returns.
    std::string body;
    body.reserve(size);
    body += R"({"response":)";
    std::string errors;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const CallAnswer& answer = *answers[i];
        body += code->around[i];
        body += answer.listed ? answer.piece : std::string("false");
        if (!answer.listed) {
            errors += (errors.empty() ? "" : ",") + answer.piece;
        }
    }
    body += code->around.back();
    if (!errors.empty()) {
        body += R"(,"execute_errors":[)" + errors + "]";
    }
    body += "}";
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
        return {FakeCall{query_value(query, "user_id"),
                         std::strtoul(query_value(query, "offset").c_str(), nullptr, 10)}};
    }
    if (path == "/method/execute") {
        auto code = code_of(percent_decoded(query_value(query, "code")));
        return code ? std::move(code->calls) : std::vector<FakeCall>{};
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
    const auto answer = answer_call(calls.front(), replies);
    return answer->raw ? *answer->raw : json_reply(answer->body);
}

}  // namespace vkf::test
