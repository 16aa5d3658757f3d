// make_test_ca <dir>: writes a throwaway CA (ca.pem, ca.key) and a certificate for api.vk.com
// and 127.0.0.1 signed by it (server.pem, server.key), for the end-to-end tests and the demo.
#include "tests/support/test_ca.h"

#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_test_ca <dir>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        vkf::test::TestCa ca(folder);
        ca.issue("server");
    } catch (const std::exception& error) {
        std::cerr << "make_test_ca: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
