#include "tests/gui/xvfb.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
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
    const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
        fcntl(ready[1], F_SETFD, 0);  // the server must inherit the write end
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<const char*> args = {"Xvfb",      "-displayfd",   fd.c_str(), "-screen",
                                         "0",         screen.c_str(), "-dpi",     dpi_text.c_str(),
                                         "-nolisten", "tcp",          "-noreset", nullptr};
        execvp("Xvfb", const_cast<char**>(args.data()));
        _exit(127);
    }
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
    return dpi != nullptr ? std::atoi(dpi) : 96;
}

}  // namespace vkf::test
