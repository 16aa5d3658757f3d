#pragma once
// An https address taken apart for the client, and the request it sends for it: plain text work,
// with no connection in sight.
#include <string>

namespace vkf {

// The parts of an https address the client needs on its own.
struct Address {
    std::string host;  // without the brackets of an IPv6 address
    int port = 443;
    std::string authority;  // host and port as the address spells them, for the connection to reach
    std::string host_line;  // the Host header's value: the port only when it is not 443
    std::string path;       // without the query: what cookies are matched against
    std::string target;     // path and query, as the request line carries them
};

// Takes an https address apart. Throws HttpError "Only https addresses can be requested." for any
// other scheme, a byte that cannot stand in a request line, no host or a port that is not a number.
Address parse_https_address(const std::string& url);

// The GET request for `address`, head and blank line, with `cookie` as its Cookie line unless empty.
std::string request_text(const Address& address, const std::string& cookie);

}  // namespace vkf
