/*
 * Checks a cookie jar by feeding it Set-Cookie lines and comparing the Cookie line it then builds.
 * Time is an argument of both store and header_for, so expiry is tested without waiting. In the
 * table tests of the jar, a row starts with an empty one, stores its lines in order as if sent by
 * api.vk.com, and asks for the line of one later request. The domain and path matching and the
 * date reading behind this are also called directly, with tables of their own.
 */
#include "http/cookie_jar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkf {
namespace {

// Lies between the 2015 and 2065 dates in the Expires rows, so the first is past and the second
// still ahead, whatever the real clock says.
constexpr std::time_t now = 1700000000;  // 2023-11-14

struct JarCase {
    const char* name;
    std::vector<const char*> set_cookies;  // all received from api.vk.com for /method/friends.get
    // Host and path of the later request, which may differ from those the cookies came with. An
    // empty expected text means that no cookie applies.
    const char* host;
    const char* path;
    const char* expected;
};

TEST(CookieJar, SendsWhatMatchesHostAndPath) {
    const std::vector<JarCase> cases{
        {"nothing stored yet", {}, "api.vk.com", "/method/friends.get", ""},
        {"host-only cookie, same host", {"a=1"}, "api.vk.com", "/method/x", "a=1"},
        {"host-only cookie, other host", {"a=1"}, "vk.com", "/method/x", ""},
        {"host-only cookie, subdomain", {"a=1"}, "x.api.vk.com", "/method/x", ""},
        {"domain cookie reaches the parent's subdomains",
         {"a=1; Domain=.vk.com; Path=/"},
         "login.vk.com",
         "/",
         "a=1"},
        {"domain cookie for an unrelated domain is refused",
         {"a=1; Domain=example.com"},
         "example.com",
         "/",
         ""},
        {"host name compared without case", {"a=1"}, "API.VK.COM", "/method/x", "a=1"},
        {"default path is the request's folder", {"a=1"}, "api.vk.com", "/other", ""},
        {"path attribute widens", {"a=1; Path=/"}, "api.vk.com", "/other", "a=1"},
        {"path prefix must end at a slash", {"a=1; Path=/meth"}, "api.vk.com", "/method/x", ""},
        {"path under the cookie path", {"a=1; Path=/method"}, "api.vk.com", "/method/x", "a=1"},
        {"secure and httponly still sent over https",
         {"a=1; Secure; HttpOnly"},
         "api.vk.com",
         "/method/x",
         "a=1"},
        {"pairs joined in order received", {"a=1", "b=2"}, "api.vk.com", "/method/x", "a=1; b=2"},
        {"longer path first", {"a=1; Path=/", "b=2; Path=/method"}, "api.vk.com", "/method/x", "b=2; a=1"},
        {"same name replaced, keeps its place", {"a=1", "b=2", "a=3"}, "api.vk.com", "/method/x", "a=3; b=2"},
        {"max-age zero removes", {"a=1", "a=1; Max-Age=0"}, "api.vk.com", "/method/x", ""},
        {"past expiry date removes",
         {"a=1", "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
         "api.vk.com",
         "/method/x",
         ""},
        {"future expiry date kept",
         {"a=1; Expires=Wed, 21 Oct 2065 07:28:00 GMT"},
         "api.vk.com",
         "/method/x",
         "a=1"},
        {"max-age wins over expires",
         {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
         "api.vk.com",
         "/method/x",
         "a=1"},
        {"no equals sign ignored", {"justtext"}, "api.vk.com", "/method/x", ""},
        {"empty name ignored", {"=1"}, "api.vk.com", "/method/x", ""},
        {"blanks around name and value trimmed", {"  a = 1 ; Path=/"}, "api.vk.com", "/", "a=1"},
        {"empty value kept", {"a="}, "api.vk.com", "/method/x", "a="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CookieJar jar;
        for (const char* line : c.set_cookies) {
            // The folder of this request path is /method, and a cookie without a Path takes it:
            // a=1 goes to /method/x but not to /other.
            jar.store(line, "api.vk.com", "/method/friends.get", now);
        }
        EXPECT_EQ(jar.header_for(c.host, c.path, now), c.expected);
    }
}

// Cookies c<from>..c<to-1>, each with `value`, in that order, joined as a Cookie line would be.
std::vector<std::string> numbered(int from, int to, const std::string& value) {
    // The end is left out: from 10 to 60 gives fifty pairs, c10 to c59.
    std::vector<std::string> cookies;
    for (int i = from; i < to; ++i) {
        cookies.push_back("c" + std::to_string(i) + "=" + value);
    }
    return cookies;
}

std::string joined(const std::vector<std::string>& pairs) {
    std::string line;
    for (const auto& pair : pairs) {
        // The line is empty just before the first pair, so the separator lands between pairs and
        // not at the ends.
        line += (line.empty() ? "" : "; ") + pair;
    }
    return line;
}

// Whatever a server sets, the jar holds a bounded number of bounded cookies and the Cookie line
// it builds stays small enough to send.
TEST(CookieJar, StaysBoundedWhateverTheServerSets) {
    // A pair such as c0=vvv... is 4003 bytes. Two of them joined take 8008, or 8016 with the
    // header's name, which fits in 8192; three would take 12013, so the oldest is left out.
    const std::string big(4000, 'v');
    struct Case {
        const char* name;
        std::vector<std::string> set_cookies;
        std::string expected;
    };
    // c0 to c49 fill the fifty places. Setting c0 again changes its value but not its age, so c50
    // pushes out c0 and leaves c1 to c50.
    std::vector<std::string> replaced_oldest = numbered(0, 50, "1");
    replaced_oldest.emplace_back("c0=again");
    replaced_oldest.emplace_back("c50=1");
    const std::vector<Case> cases{
        {"fifty per host, the oldest pushed out", numbered(0, 60, "1"), joined(numbered(10, 60, "1"))},
        {"name and value of exactly 4096 bytes kept",
         {"n=" + std::string(4095, 'v')},
         "n=" + std::string(4095, 'v')},
        {"name and value of 4097 bytes ignored", {"n=" + std::string(4096, 'v'), "small=1"}, "small=1"},
        {"oversized cookie leaves its namesake alone", {"n=kept", "n=" + std::string(5000, 'v')}, "n=kept"},
        {"the oldest left out of a line past 8 KiB", numbered(0, 3, big), joined(numbered(1, 3, big))},
        {"a replaced cookie keeps its age", replaced_oldest, joined(numbered(1, 51, "1"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CookieJar jar;
        for (const auto& line : c.set_cookies) {
            jar.store(line, "api.vk.com", "/method/friends.get", now);
        }
        const std::string header = jar.header_for("api.vk.com", "/method/x", now);
        EXPECT_EQ(header, c.expected);
        // The header's own name counts towards the limit, not just the pairs.
        EXPECT_LE(std::string("Cookie: ").size() + header.size(), max_cookie_line_bytes);
    }
}

TEST(CookieJar, MaxAgeRunsOutWithTime) {
    CookieJar jar;
    // The cookie ends at now + 60 exactly: it is still sent one second earlier and is gone at that
    // very second.
    jar.store("a=1; Max-Age=60", "api.vk.com", "/", now);
    EXPECT_EQ(jar.header_for("api.vk.com", "/", now + 59), "a=1");
    EXPECT_EQ(jar.header_for("api.vk.com", "/", now + 60), "");
}

TEST(CookieJar, DomainAndPathMatching) {
    struct Case {
        const char* a;
        const char* b;
        bool domain;  // true: host/domain, false: request path/cookie path
        bool matches;
    };
    const std::vector<Case> cases{
        {"vk.com", "vk.com", true, true},     {"api.vk.com", "vk.com", true, true},
        {"apivk.com", "vk.com", true, false}, {"vk.com", "api.vk.com", true, false},
        {"1.2.3.4", "2.3.4", true, false},    {"/", "/", false, true},
        {"/a/b", "/a", false, true},          {"/a/b", "/a/", false, true},
        {"/ab", "/a", false, false},          {"/a", "/a/b", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // The order of arguments matters: what is requested comes first, what the cookie names
        // second. So api.vk.com matches vk.com, but not the other way round.
        EXPECT_EQ(c.domain ? cookie_domain_matches(c.a, c.b) : cookie_path_matches(c.a, c.b), c.matches);
    }
}

TEST(CookieJar, ReadsTheUsualDateForms) {
    struct Case {
        const char* text;
        bool ok;
        std::time_t when;
    };
    // The first four rows name the same instant in different forms; the two-digit year 15 has to
    // be read as 2015.
    const std::vector<Case> cases{
        {"Wed, 21 Oct 2015 07:28:00 GMT", true, 1445412480},
        {"Wed, 21-Oct-2015 07:28:00 GMT", true, 1445412480},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", true, 1445412480},
        {"Wed Oct 21 07:28:00 2015", true, 1445412480},
        {"tomorrow", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::time_t when = 0;
        EXPECT_EQ(parse_cookie_date(c.text, when), c.ok);
        // After a failed parse the time is not compared, so the rows that fail ask nothing of it.
        if (c.ok) {
            EXPECT_EQ(when, c.when);
        }
    }
}

}  // namespace
}  // namespace vkf
