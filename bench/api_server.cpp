// The stand-in api.vk.com for bench/system_roots.py: LocalApi with the 5,000-friend reply on a
// given port, until SIGTERM or SIGINT.
//   bench_api_server PORT   prints "listening CA_FILE" once it accepts connections
#include "bench/search_fixture.h"
#include "bench/timing.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include <pthread.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        vkf::bench::complain("usage: bench_api_server PORT");
        return 2;
    }
    try {
        // Block the stop signals before the server's threads start, so only sigwait sees them.
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
        const vkf::bench::LocalApi api(vkf::bench::friends_reply(5000),
                                       vkf::bench::positive_number(argv[1], 0));
        std::cout << "listening " << api.ca_file().string() << std::endl;
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_api_server: ") + error.what());
        return 1;
    }
    return 0;
}
