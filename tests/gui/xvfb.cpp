/*
 * Starts an X server as a child process for the GUI tests and points DISPLAY at it. The
 * constructor forks, the child becomes Xvfb, and the parent blocks on a pipe until the server
 * writes its display number; the destructor ends the child and reaps it. The resolution the tests
 * ask for comes from the environment through test_dpi.
 */
#include "tests/gui/xvfb.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vkf::test {

namespace {

// Reads the display number the server writes once it is ready to take clients.
std::string read_display(int fd) {
    std::string number;
    char c = 0;
    // A server that exits before writing closes its end of the pipe, so read returns 0 and the
    // string stays empty.
    while (read(fd, &c, 1) == 1 && c != '\n') {
        number += c;
    }
    return number;
}

}  // namespace

Xvfb::Xvfb(int dpi) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string fd = std::to_string(ready[1]);
    const std::string dpi_text = std::to_string(dpi);
    const std::string screen = std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24";
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd,          "-screen", "0",       screen,
                                      "-dpi", dpi_text,     "-nolisten", "tcp",     "-noreset"};
    // These pointers lead into words, which must stay unchanged until execvp.
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (auto& word : words) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        fcntl(ready[1], F_SETFD, 0);  // the server must inherit the write end
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp("Xvfb", args.data());
        _exit(127);
    }
    // While the parent held this copy open, read_display could not see end of file from a dead
    // child.
    close(ready[1]);
    const std::string number = read_display(ready[0]);
    close(ready[0]);
    if (pid_ < 0 || number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

int test_dpi() {
    const char* dpi = std::getenv("VKF_TEST_DPI");
    if (dpi == nullptr) {
        return 96;
    }
    const std::string_view text(dpi);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end refuses trailing text: "96dpi" parses as 96 but stops at "d".
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        throw std::runtime_error("VKF_TEST_DPI is not a positive whole number: " + std::string(text));
    }
    return value;
}

}  // namespace vkf::test
