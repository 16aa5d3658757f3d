// fake_vk_server: a stand-in for the VK API host for end-to-end tests and the offline demo.
// Serves friends.get from a folder of sample replies over TLS until SIGTERM or SIGINT, and
// appends every raw request it reads to a log file when asked.
//
//   fake_vk_server --cert server.pem --key server.key [--listen 127.0.0.1] [--port 443]
//                  [--log requests.log] --replies data/sample-replies
#include "tests/support/fake_vk_replies.h"
#include "tests/support/tls_server.h"

#include <csignal>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <pthread.h>

namespace {

std::map<std::string, std::string> read_options(int argc, char** argv) {
    std::map<std::string, std::string> options{{"--listen", "127.0.0.1"}, {"--port", "443"}};
    for (int i = 1; i + 1 < argc; i += 2) {
        options[argv[i]] = argv[i + 1];
    }
    if (argc % 2 == 0) {
        throw std::runtime_error("every option takes a value");
    }
    for (const char* required : {"--cert", "--key", "--replies"}) {
        if (options.count(required) == 0) {
            throw std::runtime_error(std::string("missing ") + required);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options = read_options(argc, argv);
        // Block the stop signals before any thread starts, so only sigwait below sees them.
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

        std::mutex log_mutex;
        std::ofstream log;
        if (options.count("--log") != 0) {
            log.open(options.at("--log"), std::ios::app | std::ios::binary);
            if (!log) {
                throw std::runtime_error("cannot open " + options.at("--log"));
            }
        }
        const std::filesystem::path replies = options.at("--replies");

        vkf::test::ServerOptions server_options;
        server_options.cert_file = options.at("--cert");
        server_options.key_file = options.at("--key");
        server_options.address = options.at("--listen");
        server_options.port = std::stoi(options.at("--port"));
        server_options.on_request = [&](const std::string& request) {
            if (log.is_open()) {
                const std::lock_guard lock(log_mutex);
                log << request << std::flush;
            }
        };
        vkf::test::TlsServer server(
            server_options, {vkf::test::Script{true, {vkf::test::serve([&](const std::string& request) {
                                                   return vkf::test::fake_vk_reply(request, replies);
                                               })}}});
        std::cout << "listening on " << server_options.address << ":" << server.port() << std::endl;
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
    } catch (const std::exception& error) {
        std::cerr << "fake_vk_server: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
