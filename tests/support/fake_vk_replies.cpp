#include "tests/support/fake_vk_replies.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace vkf::test {

namespace {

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

}  // namespace

std::string fake_vk_reply(const std::string& request, const std::filesystem::path& replies) {
    const std::string request_line = request.substr(0, request.find("\r\n"));
    std::istringstream parts(request_line);
    std::string method;
    std::string target;
    parts >> method >> target;
    if (method != "GET") {
        return reply("HTTP/1.1 405 Method Not Allowed", "", "");
    }
    const auto question = target.find('?');
    if (target.substr(0, question) != "/method/friends.get") {
        return reply("HTTP/1.1 404 Not Found", "Content-Type: text/html\r\n", "<html>Not Found</html>");
    }
    const std::string query = question == std::string::npos ? std::string{} : target.substr(question + 1);
    const std::string user_id = query_value(query, "user_id");
    // Only plain digits name a file, so nothing sent can reach outside the folder.
    const bool digits = !user_id.empty() && std::all_of(user_id.begin(), user_id.end(),
                                                        [](unsigned char c) { return std::isdigit(c) != 0; });
    if (digits) {
        if (auto delay = read_file(replies / (user_id + ".delay"))) {
            // Held back as a slow server would; only this connection's thread waits.
            std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(delay->c_str(), nullptr)));
        }
        if (auto stored = read_file(replies / (user_id + ".http"))) {
            return raw_reply(*stored);
        }
        if (auto body = read_file(replies / (user_id + ".json"))) {
            return json_reply(*body);
        }
    }
    if (auto body = read_file(replies / "default.json")) {
        return json_reply(*body);
    }
    return reply("HTTP/1.1 500 Internal Server Error", "", "no default.json in the replies folder");
}

}  // namespace vkf::test
