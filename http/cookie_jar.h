#pragma once
// The cookies the service sets during one run, kept in memory only and sent back on later
// requests to matching hosts and paths. The client keeps its own jar, and the Cookie line goes
// out after Accept and User-Agent, where the service expects it.
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vkf {

// However many cookies a server sets, later requests stay small enough to be sent and answered.
inline constexpr std::size_t max_cookies_per_host = 50;
// Name and value together; a larger cookie is ignored.
inline constexpr std::size_t max_cookie_bytes = 4096;
// The whole "Cookie: ..." line, line end aside.
inline constexpr std::size_t max_cookie_line_bytes = 8192;

class CookieJar {
  public:
    // Takes the value of one Set-Cookie header received for a request to `host` and
    // `request_path`. Cookies for a domain that does not cover `host`, or without a name, are
    // ignored, and so is one whose name and value exceed max_cookie_bytes; one with the same name,
    // domain and path is replaced; one already expired removes its namesake. A host (the cookie's
    // domain) keeps at most max_cookies_per_host cookies: a new one pushes out the oldest.
    void store(const std::string& set_cookie, const std::string& host, const std::string& request_path,
               std::time_t now);

    // The Cookie header value for a request to `host` and `request_path` ("a=1; b=2"), or empty
    // when none matches. Every request is made over https, so secure cookies go too. When the
    // matching cookies would make the line "Cookie: " + value longer than max_cookie_line_bytes,
    // the oldest are left out until it fits.
    [[nodiscard]] std::string header_for(const std::string& host, const std::string& request_path,
                                         std::time_t now) const;

  private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;
        std::string path;
        bool host_only = true;
        bool expires = false;
        std::time_t expiry = 0;
        unsigned long long created = 0;
    };
    // The cookie a Set-Cookie line sets for this request, or none when it is to be ignored.
    static std::optional<Cookie> cookie_from(const std::string& set_cookie, const std::string& host,
                                             const std::string& request_path, std::time_t now);
    // Puts the cookie in the jar, over its namesake; an expired one only takes its namesake out.
    void keep(Cookie cookie, std::time_t now);
    void make_room_for(const std::string& domain);
    static void leave_out_oldest_until_it_fits(std::vector<const Cookie*>& cookies);

    std::vector<Cookie> cookies_;
    unsigned long long next_serial_ = 0;
};

// Whether a request path falls under a cookie path (RFC 6265, 5.1.4).
bool cookie_path_matches(const std::string& request_path, const std::string& cookie_path);

// Whether a host name falls under a cookie domain (RFC 6265, 5.1.3); both in lower case.
bool cookie_domain_matches(const std::string& host, const std::string& domain);

// Reads the date of an Expires attribute ("Wed, 21 Oct 2015 07:28:00 GMT" and the older
// dashed forms); false when it is not a date.
bool parse_cookie_date(const std::string& text, std::time_t& when);

}  // namespace vkf
