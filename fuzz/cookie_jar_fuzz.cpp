// A run of Set-Cookie headers and requests in any order: the jar never crashes, never hands a
// cookie to a host it was not set for, and always builds a well-formed Cookie line within its cap.
#include "http/cookie_jar.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.c_str()));
    std::abort();
}

// Cookies are only ever set by these hosts; "unrelated.example" shares no domain with them, so
// it must never be sent one.
constexpr std::array<const char*, 5> hosts{"api.vk.com", "vk.com", "API.VK.com", "login.vk.com", "127.0.0.1"};
constexpr const char* stranger = "unrelated.example";

std::string pick_path(FuzzedDataProvider& input) {
    static constexpr std::array<const char*, 4> paths{"/method/friends.get", "/", "/method", "/other/x"};
    if (input.ConsumeBool()) {
        return paths.at(input.ConsumeIntegralInRange<std::size_t>(0, paths.size() - 1));
    }
    return input.ConsumeRandomLengthString(32);
}

void check_header(const std::string& header) {
    if (std::string("Cookie: ").size() + header.size() > vkf::max_cookie_line_bytes) {
        fail("a Cookie line past its cap", header.substr(0, 80));
    }
    if (header.starts_with("; ") || header.ends_with("; ") || header.find("; ; ") != std::string::npos) {
        fail("an empty pair in the Cookie line", header);
    }
    if (!header.empty() && header.find('=') == std::string::npos) {
        fail("a Cookie line without a name=value pair", header);
    }
}

void check_free_functions(FuzzedDataProvider& input) {
    const std::string a = input.ConsumeRandomLengthString(64);
    const std::string b = input.ConsumeRandomLengthString(64);
    // The jar only ever holds non-empty paths, which is all cookie_path_matches is asked about.
    if (!b.empty()) {
        static_cast<void>(vkf::cookie_path_matches(a, b));
    }
    if (vkf::cookie_domain_matches(a, b) && !a.ends_with(b)) {
        fail("a domain matched a host that does not end with it", a + " / " + b);
    }
    std::time_t when = 0;
    static_cast<void>(vkf::parse_cookie_date(a, when));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    check_free_functions(input);

    vkf::CookieJar jar;
    std::time_t now = 1700000000;
    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
        const std::string host = hosts.at(input.ConsumeIntegralInRange<std::size_t>(0, hosts.size() - 1));
        const std::string path = pick_path(input);
        switch (input.ConsumeIntegralInRange(0, 2)) {
            case 0:
                jar.store(input.ConsumeRandomLengthString(256), host, path, now);
                break;
            case 1: {
                const std::string header = jar.header_for(host, path, now);
                check_header(header);
                if (header != jar.header_for(host, path, now)) {
                    fail("two reads of the jar disagree", header);
                }
                break;
            }
            default:
                now += input.ConsumeIntegralInRange<std::time_t>(0, 400000000);
                break;
        }
        if (!jar.header_for(stranger, "/", now).empty()) {
            fail("a cookie went to a host that never set it", jar.header_for(stranger, "/", now));
        }
    }
    return 0;
}
