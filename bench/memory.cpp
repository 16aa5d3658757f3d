// Peak memory of one 5,000-friend search through the real HTTPS client: how much the reply, the
// parsed document and the records take at their highest, next to the size of the reply itself.
// The local server runs in a child process, so only the search's own memory is counted here.
//   bench_memory   prints memory.<figure> lines
#include "bench/search_fixture.h"
#include "bench/timing.h"
#include "friends/friend_record.h"
#include "http/http_client.h"
#include "lookup/friend_search.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every C++ allocation of this process, counted by the size malloc really gave. OpenSSL
// allocates with malloc and stay out of this count; VmHWM below sees them too.
std::atomic<long long> heap_now{0};
std::atomic<long long> heap_peak{0};

void* counted(std::size_t size) {
    // Under operator new itself: only malloc is left to allocate with.
    void* block = std::malloc(size == 0 ? 1 : size);  // NOLINT(cppcoreguidelines-no-malloc)
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const long long now = heap_now += static_cast<long long>(malloc_usable_size(block));
    for (long long peak = heap_peak.load(); now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
    }
    return block;
}

void uncounted(void* block) noexcept {
    if (block != nullptr) {
        heap_now -= static_cast<long long>(malloc_usable_size(block));
        std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
    }
}

// A field of /proc/self/status in kB.
long status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// From here on VmHWM counts from the present resident size.
void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Pipe {
    int fds[2]{-1, -1};
    Pipe() {
        if (::pipe(fds) != 0) {
            std::abort();
        }
    }
};

// The child: serves the reply until its parent closes the pipe.
[[noreturn]] void serve(const std::string& body, Pipe& to_parent, Pipe& from_parent) {
    const vkf::bench::LocalApi api(body);
    const std::string hello = std::to_string(api.port()) + "\n" + api.ca_file().string() + "\n";
    if (::write(to_parent.fds[1], hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) {
        std::_Exit(1);
    }
    char byte = 0;
    while (::read(from_parent.fds[0], &byte, 1) > 0) {
    }
    std::_Exit(0);
}

}  // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void operator delete(void* block) noexcept {
    uncounted(block);
}
void operator delete[](void* block) noexcept {
    uncounted(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    uncounted(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    uncounted(block);
}

int main() {
    constexpr int friends = 5000;
    const std::string body = vkf::bench::friends_reply(friends);
    Pipe to_parent;
    Pipe from_parent;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(to_parent.fds[0]);
        ::close(from_parent.fds[1]);
        serve(body, to_parent, from_parent);
    }
    ::close(to_parent.fds[1]);
    ::close(from_parent.fds[0]);
    std::string hello;
    char buffer[512];
    for (ssize_t n = 0; hello.find('\n', hello.find('\n') + 1) == std::string::npos &&
                        (n = ::read(to_parent.fds[0], buffer, sizeof buffer)) > 0;) {
        hello.append(buffer, static_cast<std::size_t>(n));
    }
    const auto newline = hello.find('\n');
    vkf::HttpClientOptions options;
    options.connect_to = vkf::Endpoint{"127.0.0.1", std::stoi(hello.substr(0, newline))};
    options.tls.ca_file = hello.substr(newline + 1, hello.find('\n', newline + 1) - newline - 1);

    {
        vkf::HttpClient client(options);
        // Libraries loaded and the connection open: what every search after the first starts from.
        TUsers users;
        std::int32_t count = 0;
        const vkf::HttpGet get = [&](const std::string& url, std::string_view secret) {
            return client.get(url, secret);
        };
        vkf::search_friends("0", vkf::bench::bench_token, get, users, [&](std::int32_t c) { count = c; });
        malloc_trim(0);

        const long long heap_before = heap_now.load();
        heap_peak = heap_before;
        const long rss_before = status_kb("VmRSS");
        reset_peak_resident();
        vkf::search_friends("1", vkf::bench::bench_token, get, users, [&](std::int32_t c) { count = c; });
        const long hwm_after = status_kb("VmHWM");
        const long long heap_after = heap_now.load();

        if (users.size() != static_cast<std::size_t>(friends)) {
            vkf::bench::complain("the search brought " + std::to_string(users.size()) + " friends, not " +
                                 std::to_string(friends));
            return 1;
        }
        const double reply_kb = static_cast<double>(body.size()) / 1024.0;
        const double peak_kb = static_cast<double>(heap_peak.load() - heap_before) / 1024.0;
        vkf::bench::print_figure("memory.reply_kB", reply_kb);
        vkf::bench::print_figure("memory.heap_peak_kB", peak_kb);
        vkf::bench::print_figure("memory.heap_kept_kB",
                                 static_cast<double>(heap_after - heap_before) / 1024.0);
        vkf::bench::print_figure("memory.vmhwm_growth_kB", static_cast<double>(hwm_after - rss_before));
    }
    ::close(from_parent.fds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}
