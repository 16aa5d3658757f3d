// The stand-in api.vk.com for bench/system_roots.py: LocalApi with the 5,000-friend reply on a
// given port, until SIGTERM or SIGINT.
//   bench_api_server PORT   prints "listening CA_FILE" once it accepts connections
#include "bench/search_fixture.h"
#include "bench/timing.h"
#include "tests/support/stop_signals.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        vkf::bench::complain("usage: bench_api_server PORT");
        return 2;
    }
    try {
        const vkf::test::StopSignals stop_signals;
        const vkf::bench::LocalApi api(vkf::bench::friends_reply(5000),
                                       vkf::bench::positive_number(argv[1], 0));
        std::cout << "listening " << api.ca_file().string() << std::endl;
        stop_signals.wait();
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_api_server: ") + error.what());
        return 1;
    }
    return 0;
}
