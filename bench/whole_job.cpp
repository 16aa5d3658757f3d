// The whole job in a fresh process, as the window's two handlers do it: the token, the search
// (loading OpenSSL, the system's trusted roots, the connection, the reply, the records), then the
// list's text and the file. bench/system_roots.py runs it against a stand-in api.vk.com next to
// curl and a Python script doing the same job.
//   bench_whole_job USER_ID FILE   (token from VK_ACCESS_TOKEN)
//   prints "search_ms X" (the first search alone) and "job_ms Y" (from the start of main)
#include "bench/timing.h"
#include "export/friend_list_text.h"
#include "export/safe_file_write.h"
#include "friends/friend_record.h"
#include "http/http_client.h"
#include "lookup/friend_search.h"
#include "token/access_token.h"

#include <cstdint>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    const auto start = vkf::bench::Clock::now();
    if (argc != 3) {
        vkf::bench::complain("usage: bench_whole_job USER_ID FILE");
        return 2;
    }
    try {
        // The window's client: the product's defaults, the system's roots among them.
        vkf::HttpClient client{vkf::HttpClientOptions{}};
        TUsers users;
        std::int32_t count = 0;
        const auto search_start = vkf::bench::Clock::now();
        vkf::search_friends(
            argv[1], vkf::read_access_token(),
            [&](const std::string& url, std::string_view secret) { return client.get(url, secret); }, users,
            [&](std::int32_t found) { count = found; });
        const double search_ms = vkf::bench::elapsed_ms(search_start);
        const std::string lines = vkf::friend_list_text(users);
        vkf::write_file_safely(argv[2], lines);
        const double job_ms = vkf::bench::elapsed_ms(start);
        vkf::bench::print_figure("search_ms", search_ms);
        vkf::bench::print_figure("job_ms", job_ms);
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_whole_job: ") + error.what());
        return 1;
    }
    return 0;
}
