/*
 * Splits an https URL into the pieces a connection and a request need, then writes the GET head
 * from them. The whole URL is checked for unprintable and non-ASCII bytes before it is cut, so the
 * pieces put into the head later hold no blank or line break. Parsing either returns a filled
 * Address or throws HttpError; building the text checks nothing again and takes the cookie as it
 * is given.
 */
#include "http/request_address.h"

#include "base/text.h"
#include "http/http_errors.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vkf {

namespace {

constexpr std::string_view accept_line =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
// The agent this tool has sent from its first release: the service has always seen this one from
// us, so a new build does not look like a new kind of client to it.
constexpr std::string_view user_agent_line = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

// Whether every byte can stand in a request line as it is.
bool is_plain_address(const std::string& url) {
    // Blanks, control bytes and anything beyond ASCII are refused, not escaped, so a caller must
    // percent-encode them first.
    return std::all_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

}  // namespace

Address parse_https_address(const std::string& url) {
    static constexpr std::string_view scheme = "https://";
    if (!starts_with_no_case(url, scheme) || !is_plain_address(url)) {
        throw HttpError(not_an_https_address);
    }
    Address address;
    const auto authority_end = url.find_first_of("/?#", scheme.size());
    // With no delimiter authority_end is npos, and the huge count simply takes the rest of the
    // URL.
    address.authority = url.substr(scheme.size(), authority_end - scheme.size());
    const std::string& authority = address.authority;
    const auto port_colon = authority.rfind(':');
    // A colon inside IPv6 brackets is no port mark: in "[::1]" a ']' follows the last colon, in
    // "[::1]:8443" none does.
    const bool has_port =
        port_colon != std::string::npos && authority.find(']', port_colon) == std::string::npos;
    std::string host_part = authority.substr(0, has_port ? port_colon : std::string::npos);
    address.host = host_part;
    if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
        address.host = address.host.substr(1, address.host.size() - 2);
    }
    if (has_port) {
        const std::string digits = authority.substr(port_colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            throw HttpError(not_an_https_address);
        }
        address.port = std::stoi(digits);
    }
    if (address.host.empty()) {
        throw HttpError(not_an_https_address);
    }
    // Built from host_part, which keeps the brackets that host has lost: "[::1]:8443", while an
    // explicit ":443" is dropped.
    address.host_line = address.port == 443 ? host_part : host_part + ":" + std::to_string(address.port);
    if (authority_end == std::string::npos) {
        address.target.assign(1, '/');
        address.path = address.target;
        return address;
    }
    const auto fragment = url.find('#', authority_end);
    address.target =
        url.substr(authority_end, fragment == std::string::npos ? fragment : fragment - authority_end);
    if (address.target.empty() || address.target.front() != '/') {
        address.target.insert(address.target.begin(), '/');
    }
    address.path = address.target.substr(0, address.target.find('?'));
    return address;
}

std::string request_text(const Address& address, const std::string& cookie) {
    std::string text = "GET " + address.target + " HTTP/1.1\r\nHost: " + address.host_line + "\r\n";
    text.append(accept_line).append("\r\n").append(user_agent_line).append("\r\n");
    if (!cookie.empty()) {
        text += "Cookie: " + cookie + "\r\n";
    }
    text += "\r\n";
    return text;
}

}  // namespace vkf
