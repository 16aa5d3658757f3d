/*
 * Keeps the cookies servers set and builds the Cookie value for a later request. store() parses a
 * Set-Cookie line, refuses what does not suit the host that sent it, and lets keep() replace,
 * remove or add the cookie. header_for() picks the cookies that match a host and path, orders them
 * and drops the oldest while the line is too long. Both work on cookies_, where each cookie's
 * serial from next_serial_ gives its age, and both take the current time from the caller.
 */
#include "http/cookie_jar.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include <arpa/inet.h>

namespace vkf {

namespace {

// Cookie fields are trimmed of blanks and tabs only.
std::string trim(std::string_view text) {
    return trimmed(text, " \t");
}

bool is_ip_address(const std::string& host) {
    std::array<unsigned char, 16> buffer{};
    return inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

// The directory of the request path: up to, not including, its last slash (RFC 6265, 5.1.4).
std::string default_path(const std::string& request_path) {
    // "/a/b" gives "/a", while "/a", an empty path and one without a leading slash give "/".
    if (request_path.empty() || request_path.front() != '/') {
        return "/";
    }
    const auto last_slash = request_path.rfind('/');
    if (last_slash == 0) {
        return "/";
    }
    return request_path.substr(0, last_slash);
}

// Gives one part more than there are separators, empty ones included, so the result has at least
// one part; cookie_from() relies on that when it takes the first.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// No value means the attribute is to be ignored, as for "", "-" or "12x". A number too large for
// the type is held at its limit instead, so a very long life stays long and a very negative one
// stays expired.
std::optional<long long> parse_max_age(const std::string& text) {
    if (text.empty() ||
        !(text.front() == '-' || std::isdigit(static_cast<unsigned char>(text.front())) != 0)) {
        return std::nullopt;
    }
    long long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc::result_out_of_range) {
        return text.front() == '-' ? std::numeric_limits<long long>::min()
                                   : std::numeric_limits<long long>::max();
    }
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return seconds;
}

std::time_t add_seconds(std::time_t now, long long seconds) {
    constexpr auto latest = std::numeric_limits<std::time_t>::max();
    // Compared by subtraction, since now + seconds could itself overflow.
    if (seconds > 0 && now > latest - seconds) {
        return latest;
    }
    return now + static_cast<std::time_t>(seconds);
}

// A control character (a lone CR above all) would travel into our own Cookie line.
bool has_control(const std::string& text) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from being negative and so counted as
    // control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The attributes after a Set-Cookie line's name=value, as they stand; whether they suit the
// request is decided by the caller.
struct CookieAttributes {
    std::string domain;  // in lower case, without a leading dot; empty when none was given
    std::string path;
    std::optional<std::time_t> expiry_from_max_age;
    std::optional<std::time_t> expiry_from_date;
};

// Starts at field 1, as field 0 is the cookie's own name=value. When an attribute is repeated the
// later one counts, except that a Max-Age or Expires that cannot be read leaves the earlier one
// standing.
CookieAttributes parse_attributes(const std::vector<std::string>& fields, std::time_t now) {
    CookieAttributes attributes;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const auto attribute_equals = fields[i].find('=');
        const std::string name = ascii_lower(trim(fields[i].substr(0, attribute_equals)));
        const std::string value = attribute_equals == std::string::npos
                                      ? std::string{}
                                      : trim(fields[i].substr(attribute_equals + 1));
        if (name == "max-age") {
            if (const auto seconds = parse_max_age(value)) {
                // Zero or a negative age becomes the epoch, a time long past, which makes keep()
                // remove the cookie.
                attributes.expiry_from_max_age = *seconds <= 0 ? std::time_t{0} : add_seconds(now, *seconds);
            }
        } else if (name == "expires") {
            std::time_t when = 0;
            if (parse_cookie_date(value, when)) {
                attributes.expiry_from_date = when;
            }
        } else if (name == "domain") {
            attributes.domain = ascii_lower(value);
            if (!attributes.domain.empty() && attributes.domain.front() == '.') {
                attributes.domain.erase(0, 1);
            }
        } else if (name == "path") {
            attributes.path = value;
        }
        // Secure and HttpOnly change nothing here: every request is https and nothing runs scripts.
    }
    return attributes;
}

}  // namespace

// A cookie path of "/docs" covers "/docs" and "/docs/a" but not "/docsx"; "/docs/" covers
// "/docs/a" but not "/docs".
bool cookie_path_matches(const std::string& request_path, const std::string& cookie_path) {
    if (request_path == cookie_path) {
        return true;
    }
    if (request_path.compare(0, cookie_path.size(), cookie_path) != 0) {
        return false;
    }
    // Past the two tests above the request path is longer than a cookie path it starts with, so
    // the index is within it.
    return !cookie_path.empty() && (cookie_path.back() == '/' || request_path[cookie_path.size()] == '/');
}

bool cookie_domain_matches(const std::string& host, const std::string& domain) {
    if (host == domain) {
        return true;
    }
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

bool parse_cookie_date(const std::string& text, std::time_t& when) {
    static constexpr std::array<const char*, 4> formats{
        // The two-digit year first: "%Y" would read "15" as the year 15.
        "%a, %d-%b-%y %H:%M:%S GMT",
        "%a, %d %b %Y %H:%M:%S GMT",
        "%a, %d-%b-%Y %H:%M:%S GMT",
        "%a %b %d %H:%M:%S %Y",
    };
    for (const char* format : formats) {
        // Fresh for each format, so that fields filled by a failed attempt do not leak into the
        // next.
        std::tm parts{};
        const char* end = strptime(text.c_str(), format, &parts);
        // The whole text must be used up. For "21-Oct-2015" the first format reads 20 as the year,
        // fails on the 15 left over, and the third format takes the date.
        if (end != nullptr && *end == '\0') {
            // timegm reads the fields as UTC, whatever the local time zone; `when` is left
            // untouched if no format fits.
            when = timegm(&parts);
            return true;
        }
    }
    return false;
}

void CookieJar::store(const std::string& set_cookie, const std::string& host, const std::string& request_path,
                      std::time_t now) {
    if (std::optional<Cookie> cookie = cookie_from(set_cookie, host, request_path, now)) {
        keep(std::move(*cookie), now);
    }
}

std::optional<CookieJar::Cookie> CookieJar::cookie_from(const std::string& set_cookie,
                                                        const std::string& host,
                                                        const std::string& request_path, std::time_t now) {
    const auto fields = split(set_cookie, ';');
    const auto& pair = fields.front();
    // Split at the first equals sign, so a value may hold more of them: "a=b=c" is the cookie a
    // with the value "b=c".
    const auto equals = pair.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    Cookie cookie;
    cookie.name = trim(pair.substr(0, equals));
    cookie.value = trim(pair.substr(equals + 1));
    // An empty value is accepted, an empty name is not. The limit counts name and value without
    // the equals sign.
    if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > max_cookie_bytes ||
        has_control(cookie.name) || has_control(cookie.value)) {
        return std::nullopt;
    }
    const CookieAttributes attributes = parse_attributes(fields, now);
    const std::string request_host = ascii_lower(host);
    if (attributes.domain.empty()) {
        cookie.domain = request_host;
        cookie.host_only = true;
    } else if (cookie_domain_matches(request_host, attributes.domain)) {
        cookie.domain = attributes.domain;
        cookie.host_only = false;
    } else {
        return std::nullopt;
    }
    const std::string& path = attributes.path;
    cookie.path = (path.empty() || path.front() != '/') ? default_path(request_path) : path;
    // Max-Age wins over Expires when both are there.
    if (const auto expiry =
            attributes.expiry_from_max_age ? attributes.expiry_from_max_age : attributes.expiry_from_date) {
        cookie.expires = true;
        cookie.expiry = *expiry;
    }
    return cookie;
}

// Name, domain and path together identify a cookie. The old one is erased before room is made, so
// a replacement in a full domain pushes no other cookie out, and it inherits the old serial and
// thus its place in the order.
void CookieJar::keep(Cookie cookie, std::time_t now) {
    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    if (same != cookies_.end()) {
        cookie.created = same->created;
        cookies_.erase(same);
    } else {
        cookie.created = next_serial_++;
    }
    // An expired cookie only removes its namesake.
    if (cookie.expires && cookie.expiry <= now) {
        return;
    }
    make_room_for(cookie.domain);
    cookies_.push_back(std::move(cookie));
}

// Called before each insertion, so removing a single cookie is enough to hold the domain to its
// limit. Cookies past their expiry count too while they are in the jar.
void CookieJar::make_room_for(const std::string& domain) {
    const auto of_domain = [&](const Cookie& c) { return c.domain == domain; };
    if (static_cast<std::size_t>(std::count_if(cookies_.begin(), cookies_.end(), of_domain)) <
        max_cookies_per_host) {
        return;
    }
    // The jar is kept in the order cookies came in, except that a replaced one keeps its age:
    // the oldest is the one with the smallest serial.
    auto oldest = cookies_.end();
    for (auto c = cookies_.begin(); c != cookies_.end(); ++c) {
        if (of_domain(*c) && (oldest == cookies_.end() || c->created < oldest->created)) {
            oldest = c;
        }
    }
    // With a limit above zero, reaching this point means the domain has a cookie, so `oldest` is
    // not the end.
    cookies_.erase(oldest);
}

std::string CookieJar::header_for(const std::string& host, const std::string& request_path,
                                  std::time_t now) const {
    const std::string request_host = ascii_lower(host);
    // Pointers into cookies_, which stay valid because nothing here changes the jar.
    std::vector<const Cookie*> matching;
    for (const auto& cookie : cookies_) {
        // A cookie is already expired in the very second of its expiry, the same test keep() uses.
        // It is passed over, not removed.
        if (cookie.expires && cookie.expiry <= now) {
            continue;
        }
        const bool host_ok = cookie.host_only ? request_host == cookie.domain
                                              : cookie_domain_matches(request_host, cookie.domain);
        if (host_ok && cookie_path_matches(request_path, cookie.path)) {
            matching.push_back(&cookie);
        }
    }
    // Longer paths first, then the older cookie first (RFC 6265, 5.4).
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) {
            return a->path.size() > b->path.size();
        }
        return a->created < b->created;
    });
    leave_out_oldest_until_it_fits(matching);
    std::string header;
    for (const Cookie* cookie : matching) {
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie->name + "=" + cookie->value;
    }
    return header;
}

// Takes the cookies in header order and keeps that order for those that remain; age alone decides
// which go, whatever their paths.
void CookieJar::leave_out_oldest_until_it_fits(std::vector<const Cookie*>& cookies) {
    // The line's length is counted, not built: "Cookie: ", then each name=value with "; " between
    // them, so n cookies bring n - 1 separators. Leaving one out takes its pair and one separator
    // away (none when it was the last one left).
    static constexpr std::size_t line_start = std::string_view("Cookie: ").size();
    static constexpr std::size_t separator = std::string_view("; ").size();
    const auto pair_bytes = [](const Cookie* c) { return c->name.size() + 1 + c->value.size(); };
    std::size_t length = line_start;
    for (const Cookie* cookie : cookies) {
        length += pair_bytes(cookie) + separator;
    }
    // The loop counted a separator after each cookie, one too many: a=1 and b=2 make 8 + 5 + 5 - 2
    // = 16 bytes, the length of "Cookie: a=1; b=2".
    length -= cookies.empty() ? 0 : separator;
    if (length <= max_cookie_line_bytes) {
        return;
    }
    // A copy is sorted by age, so that the list itself stays in the order the header needs.
    std::vector<const Cookie*> by_age = cookies;
    std::sort(by_age.begin(), by_age.end(),
              [](const Cookie* a, const Cookie* b) { return a->created < b->created; });
    std::size_t left_out = 0;
    while (length > max_cookie_line_bytes) {
        const Cookie* oldest = by_age[left_out++];
        // left_out already counts this cookie, so a separator goes with it only if others remain:
        // 16 bytes drop to 11, and then to the bare 8.
        length -= pair_bytes(oldest) + (left_out < by_age.size() ? separator : 0);
        std::erase(cookies, oldest);
    }
}

}  // namespace vkf
