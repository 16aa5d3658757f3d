/*
 * Checks how an https address is split into the pieces a request needs, and how those pieces
 * become the bytes to send. Parsing comes first, since request_text works from the parsed Address;
 * the last test therefore runs both in turn. An address that is refused raises HttpError with one
 * fixed message, whatever was wrong with it.
 */
#include "http/request_address.h"

#include "http/http_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkf {
namespace {

TEST(RequestAddress, TakesHttpsAddressesApart) {
    struct Case {
        std::string url;
        std::string host;
        int port;
        std::string authority;
        std::string host_line;
        std::string path;
        std::string target;
    };
    const std::vector<Case> cases{
        {"https://api.vk.com/method/friends.get?user_id=1&v=5.130", "api.vk.com", 443, "api.vk.com",
         "api.vk.com", "/method/friends.get", "/method/friends.get?user_id=1&v=5.130"},
        {"HTTPS://Api.VK.com", "Api.VK.com", 443, "Api.VK.com", "Api.VK.com", "/", "/"},
        {"https://host:8443/a/b#part", "host", 8443, "host:8443", "host:8443", "/a/b", "/a/b"},
        // The usual port is not repeated in the Host line, though the address spells it.
        {"https://host:443/", "host", 443, "host:443", "host", "/", "/"},
        {"https://host?q=1#part", "host", 443, "host", "host", "/", "/?q=1"},
        {"https://host#part", "host", 443, "host", "host", "/", "/"},
        {"https://[::1]:444/x?y", "::1", 444, "[::1]:444", "[::1]:444", "/x", "/x?y"},
        {"https://[2001:db8::1]/x", "2001:db8::1", 443, "[2001:db8::1]", "[2001:db8::1]", "/x", "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Address address = parse_https_address(c.url);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.authority, c.authority);
        EXPECT_EQ(address.host_line, c.host_line);
        EXPECT_EQ(address.path, c.path);
        EXPECT_EQ(address.target, c.target);
    }
}

// Spaces, control characters and bytes past ASCII are refused rather than escaped, so a CR LF in
// an address cannot start a header line of its own in the request.
TEST(RequestAddress, RefusesWhatIsNotAPlainHttpsAddress) {
    const std::vector<std::string> refused{
        "http://api.vk.com/method/friends.get",
        "ftp://api.vk.com/",
        "api.vk.com/method/friends.get",
        "https://",
        "https:///path",
        "https://:443/",
        "https://host:/",
        "https://host:44a/",
        "https://host:123456/",
        "https://ho st/",
        "https://host/a b",
        "https://host/\x7f",
        "https://host/\xd0\x98",
        "https://host/\r\nX-Injected: 1",
    };
    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        try {
            parse_https_address(url);
            // ADD_FAILURE records the failure without leaving the loop, so the remaining addresses
            // are still tried.
            ADD_FAILURE() << "taken as an address";
        } catch (const HttpError& error) {
            EXPECT_STREQ(error.what(), not_an_https_address);
        }
    }
}

TEST(RequestAddress, RequestTextIsExactlyTheseBytes) {
    const std::string head =
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    const Address address = parse_https_address("https://host:8443/method/x?a=1#part");
    // An empty cookie argument leaves out the Cookie line altogether, while the blank line that
    // ends the head stays.
    EXPECT_EQ(request_text(address, {}), "GET /method/x?a=1 HTTP/1.1\r\nHost: host:8443\r\n" + head + "\r\n");
    EXPECT_EQ(request_text(address, "a=1; b=2"),
              "GET /method/x?a=1 HTTP/1.1\r\nHost: host:8443\r\n" + head + "Cookie: a=1; b=2\r\n\r\n");
}

}  // namespace
}  // namespace vkf
