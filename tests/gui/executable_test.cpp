// The real program, started as a user would start it, on the test's own X server.
#include "tests/gui/gui_support.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vkf::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};

// A temporary folder removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vkf-gui-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir() { fs::remove_all(path_); }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The program running as a child; killed at the end if it is still there. Its standard error goes
// to `err`, its standard output to `out` when given. Without `err`, its standard input, output and
// error are all closed when it starts.
class Program {
  public:
    Program(std::vector<std::string> args, std::vector<std::string> env, const std::optional<fs::path>& err,
            const std::optional<fs::path>& out = std::nullopt) {
        args.insert(args.begin(), VKF_EXECUTABLE);
        const std::vector<char*> argv = vkf::test::argv_of(args);
        const std::vector<char*> envp = vkf::test::argv_of(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (err) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else {
            for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                posix_spawn_file_actions_addclose(&actions, fd);
            }
        }
        if (out) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out->c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (posix_spawn(&pid_, VKF_EXECUTABLE, &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    Program(Program&&) = delete;
    Program& operator=(Program&&) = delete;
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // The exit status once the program has ended by itself within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A plain environment: display and the program's own, nothing that could reach a real account.
std::vector<std::string> clean_environment(const TempDir& home) {
    const char* display = std::getenv("DISPLAY");
    return {"DISPLAY=" + std::string(display != nullptr ? display : ""),
            "HOME=" + home.path().string(),
            "XDG_CONFIG_HOME=" + home.path().string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string(),
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8"};
}

// A display that no X server here answers: its socket is neither in /tmp/.X11-unix nor among the
// abstract sockets Xlib tries first.
std::string absent_display() {
    const std::string sockets = read_file("/proc/net/unix");
    for (int number = 3000; number < 4000; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!fs::exists(socket) && sockets.find(socket + "\n") == std::string::npos) {
            return ":" + std::to_string(number);
        }
    }
    return {};
}

// A window the program destroys between the moment the test lists it and the moment it asks about
// it (a dialog closing, a menu) is no fault of the program's; Xlib's own handler would end the whole
// test process for it. Any other error still does.
int ignore_vanished_windows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow) {
        return 0;
    }
    std::array<char, 256> text{};
    XGetErrorText(display, error->error_code, text.data(), static_cast<int>(text.size()));
    std::fprintf(stderr, "X error: %s (request %d)\n", text.data(), error->request_code);
    std::_Exit(1);
}

class X11 {
  public:
    X11() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_vanished_windows); }
    [[nodiscard]] Display* get() const { return display_.get(); }

    // The mapped top-level window of `pid` titled `title`, waited for up to `limit`.
    std::optional<Window> wait_window(pid_t pid, const std::string& title, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (auto window = find_window(pid, title)) {
                return window;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Asks the window to close, as a window manager's close button does.
    void request_close(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(get(), window, False, NoEventMask, &event);
        XFlush(get());
    }

    Atom atom(const char* name) const { return XInternAtom(get(), name, False); }

    std::optional<Window> find_window(pid_t pid, const std::string& title) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XSync(get(), False);
        if (XQueryTree(get(), DefaultRootWindow(get()), &root, &parent, &children, &count) == 0) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(get(), children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && property_cardinal(children[i], "_NET_WM_PID") == pid &&
                property_utf8(children[i], "_NET_WM_NAME") == title) {
                found = children[i];
            }
        }
        XFree(children);
        return found;
    }

  private:
    long property_cardinal(Window window, const char* name) const {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(get(), window, atom(name), 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr) {
            if (items == 1) {
                value = *reinterpret_cast<long*>(data);
            }
            XFree(data);
        }
        return value;
    }

    std::string property_utf8(Window window, const char* name) const {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(get(), window, atom(name), 0, 1024, False, atom("UTF8_STRING"), &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            value.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return value;
    }

  public:
    // The sizes in a window's _NET_WM_ICON property (width x height of each image in it).
    std::vector<std::pair<long, long>> icon_sizes(Window window) {
        std::vector<std::pair<long, long>> sizes;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom icon = XInternAtom(display_.get(), "_NET_WM_ICON", False);
        if (XGetWindowProperty(display_.get(), window, icon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            // Format 32 comes back as longs: width, height, then width * height pixels, per image.
            const auto* values = reinterpret_cast<const long*>(data);
            for (unsigned long at = 0; at + 2 <= items;) {
                sizes.emplace_back(values[at], values[at + 1]);
                at += 2 + static_cast<unsigned long>(values[at] * values[at + 1]);
            }
            XFree(data);
        }
        return sizes;
    }

  private:
    std::unique_ptr<Display, DisplayCloser> display_;
};

const std::string caption = "Парсер ";

TEST(Executable, ClosingTheWindowEndsWithExitCodeZero) {
    TempDir home;
    X11 x;
    ASSERT_NE(x.get(), nullptr);
    Program program({}, clean_environment(home), home.path() / "stderr");
    ASSERT_GT(program.pid(), 0);
    const auto window = x.wait_window(program.pid(), caption, 20s);
    ASSERT_TRUE(window) << "the window did not appear; stderr: " << read_file(home.path() / "stderr");
    XWindowAttributes attributes{};
    XGetWindowAttributes(x.get(), *window, &attributes);
    EXPECT_EQ(attributes.x, 323);
    EXPECT_EQ(attributes.y, 264);
    // The HTTPS library is opened at the first search, never at start-up.
    const std::string maps = read_file("/proc/" + std::to_string(program.pid()) + "/maps");
    EXPECT_NE(maps.find("libgtk-x11-2.0"), std::string::npos) << "could not read the program's mappings";
    EXPECT_EQ(maps.find("libcurl"), std::string::npos) << "libcurl was loaded at start-up";
    // The icon reaches the window system once the window is up.
    const std::vector<std::pair<long, long>> expected_icons = {{256, 256}, {128, 128}, {64, 64},
                                                               {48, 48},   {32, 32},   {16, 16}};
    std::vector<std::pair<long, long>> icons;
    for (int tries = 0; tries < 100 && icons != expected_icons; ++tries) {
        std::this_thread::sleep_for(50ms);
        icons = x.icon_sizes(*window);
    }
    EXPECT_EQ(icons, expected_icons);
    x.request_close(*window);
    EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0));
    EXPECT_EQ(read_file(home.path() / "stderr"), "")
        << "the program writes nothing of its own to the terminal";
}

// Started with standard input, output and error closed, the window still comes up, and nothing
// it opens takes their numbers (the X connection, a file, a socket): each stands on /dev/null.
TEST(Executable, ClosedStandardDescriptorsAreReopenedOnDevNull) {
    TempDir home;
    X11 x;
    ASSERT_NE(x.get(), nullptr);
    Program program({}, clean_environment(home), std::nullopt);
    ASSERT_GT(program.pid(), 0);
    const auto window = x.wait_window(program.pid(), caption, 20s);
    ASSERT_TRUE(window) << "the window did not appear";
    const fs::path descriptors = "/proc/" + std::to_string(program.pid()) + "/fd";
    for (const int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        std::error_code error;
        EXPECT_EQ(fs::read_symlink(descriptors / std::to_string(fd), error), "/dev/null") << error.message();
    }
    x.request_close(*window);
    EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0));
}

TEST(Executable, DebugLogCollectsTheToolkitsAndTheProgramsMessages) {
    TempDir home;
    X11 x;
    ASSERT_NE(x.get(), nullptr);
    const fs::path log = home.path() / "debug.log";
    Program program({"--debug-log=" + log.string(), "--gtk-module=no-such-module", "--unknown-argument"},
                    clean_environment(home), home.path() / "stderr");
    const auto window = x.wait_window(program.pid(), caption, 20s);
    ASSERT_TRUE(window) << read_file(home.path() / "stderr");
    x.request_close(*window);
    EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0));

    const std::string text = read_file(log);
    EXPECT_NE(text.find("Failed to load module \"no-such-module\""), std::string::npos) << text;
    EXPECT_NE(text.find("vkfriends-DEBUG"), std::string::npos) << text;
    EXPECT_EQ(read_file(home.path() / "stderr").find("no-such-module"), std::string::npos)
        << "the toolkit's messages went to the terminal as well";
}

TEST(Executable, WithoutDebugLogTheToolkitsWarningsStayOnTheTerminal) {
    TempDir home;
    X11 x;
    Program program({"--gtk-module=no-such-module"}, clean_environment(home), home.path() / "stderr");
    const auto window = x.wait_window(program.pid(), caption, 20s);
    ASSERT_TRUE(window);
    x.request_close(*window);
    EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0));
    const std::string err = read_file(home.path() / "stderr");
    EXPECT_NE(err.find("no-such-module"), std::string::npos) << err;
    EXPECT_EQ(err.find("DEBUG"), std::string::npos) << "debug messages only go to a debug log";
}

TEST(Executable, VersionIsPrintedWithoutADisplay) {
    TempDir home;
    std::vector<std::string> env = clean_environment(home);
    std::erase_if(env, [](const std::string& e) { return e.starts_with("DISPLAY="); });
    Program program({"--version"}, env, home.path() / "stderr", home.path() / "stdout");
    ASSERT_GT(program.pid(), 0);
    EXPECT_EQ(program.wait_exit(20s), std::optional<int>(0));
    EXPECT_EQ(read_file(home.path() / "stdout"), std::string("vkfriends ") + VKF_VERSION + "\n");
    EXPECT_EQ(read_file(home.path() / "stderr"), "");
}

// GTK alone would only warn "cannot open display:"; the program says what it needs and what to
// use instead, in one line and nothing more, and fails.
TEST(Executable, WithoutADisplayOneLineSaysWhatIsNeeded) {
    const std::string absent = absent_display();
    ASSERT_FALSE(absent.empty()) << "every display from :3000 to :3999 is taken";
    const std::string advice =
        "; vkfriends opens a window and needs an X display. Without one, use vkfriends-export for scripts.\n";
    const std::string unset = "vkfriends: DISPLAY is not set" + advice;
    const std::string unopenable = "vkfriends: cannot open the X display \"" + absent + "\"" + advice;
    const char* working = std::getenv("DISPLAY");  // the test's own server
    ASSERT_NE(working, nullptr);
    const struct {
        const char* what;
        std::optional<std::string> display;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"DISPLAY unset", std::nullopt, {}, unset},
        {"DISPLAY empty", "", {"--lcl-no-transient"}, unset},
        {"DISPLAY names no server", absent, {}, unopenable},
        {"--display names no server", std::nullopt, {"--display=" + absent}, unopenable},
        {"--display wins over a working DISPLAY", std::string(working), {"--display", absent}, unopenable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        std::vector<std::string> env = clean_environment(home);
        std::erase_if(env, [](const std::string& e) { return e.starts_with("DISPLAY="); });
        if (c.display) {
            env.push_back("DISPLAY=" + *c.display);
        }
        Program program(c.args, env, home.path() / "stderr");
        ASSERT_GT(program.pid(), 0);
        EXPECT_EQ(program.wait_exit(20s), std::optional<int>(1));
        EXPECT_EQ(read_file(home.path() / "stderr"), c.expected);
    }
}

// Presses "Найти" (Button1 is at 16,64 in the window, 104 x 25: its middle) in a program that has no
// token, and waits for the error dialog that follows.
std::optional<Window> press_search(X11& x, pid_t pid) {
    if (std::system("xdotool mousemove 391 340 click 1") != 0) {
        return std::nullopt;
    }
    return x.wait_window(pid, "vkfriends", 20s);
}

int press_keys(Window dialog, const std::string& keys) {
    return std::system(("xdotool windowfocus --sync " + std::to_string(dialog) + " key " + keys).c_str());
}

TEST(Executable, AbortInTheErrorDialogEndsWithExitCodeZero) {
    TempDir home;
    X11 x;
    ASSERT_NE(x.get(), nullptr);
    Program program({}, clean_environment(home), home.path() / "stderr");
    ASSERT_TRUE(x.wait_window(program.pid(), caption, 20s));
    const auto dialog = press_search(x, program.pid());
    ASSERT_TRUE(dialog) << "no error dialog";
    // OK has the focus; Tab moves it to Abort, Enter presses that.
    ASSERT_EQ(press_keys(*dialog, "Tab Return"), 0);
    EXPECT_EQ(program.wait_exit(10s), std::optional<int>(0));
}

TEST(Executable, OkInTheErrorDialogKeepsTheWindowRunning) {
    TempDir home;
    X11 x;
    ASSERT_NE(x.get(), nullptr);
    Program program({}, clean_environment(home), home.path() / "stderr");
    const auto window = x.wait_window(program.pid(), caption, 20s);
    ASSERT_TRUE(window);
    const auto dialog = press_search(x, program.pid());
    ASSERT_TRUE(dialog) << "no error dialog";
    ASSERT_EQ(press_keys(*dialog, "Return"), 0);
    EXPECT_EQ(program.wait_exit(1s), std::nullopt) << "OK ended the program";
    // A second press fails the same way: the window still works.
    EXPECT_TRUE(press_search(x, program.pid())) << "no error dialog the second time";
    x.request_close(*window);
}

}  // namespace
}  // namespace vkf::test
