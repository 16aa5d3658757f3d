// Saving the list: building the lines and writing the file for 5,000, 100,000 and 1,000,000
// friends, against one write() of the same bytes to a file in the same folder. The folder is
// $TMPDIR (or the system's temporary folder), so set TMPDIR to measure another disk.
#include "friends/friend_record.h"
#include "base/file_descriptor.h"
#include "export/friend_list_file.h"
#include "export/friend_list_text.h"
#include "lookup/request_builder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<const char*, 4> first_names{"Александр", "Мария", "Ivan", "Екатерина"};
constexpr std::array<const char*, 4> last_names{"Константинопольский", "Иванова", "Petrov", "Ким"};

// Friends as a search leaves them: about 70 bytes a line, Cyrillic names mostly.
TUsers make_users(int count) {
    TUsers users;
    users.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string id = std::to_string(100000 + 7919LL * i);
        std::string link = vkf::profile_link(id);
        users.push_back(TUser{std::move(id), std::move(link),
                              std::string(first_names.at(static_cast<std::size_t>(i % 4))) + " " +
                                  last_names.at(static_cast<std::size_t>((i / 4) % 4))});
    }
    return users;
}

const TUsers& users_for(int count) {
    static std::map<int, TUsers> made;
    auto [it, fresh] = made.try_emplace(count);
    if (fresh) {
        it->second = make_users(count);
    }
    return it->second;
}

// A folder of our own under the temporary folder, removed at exit.
const std::filesystem::path& bench_folder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "vkf-export-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::abort();
            }
            path = pattern;
        }
        ~Folder() { std::filesystem::remove_all(path); }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        Folder(Folder&&) = delete;
        Folder& operator=(Folder&&) = delete;
    };
    static const Folder folder;
    return folder.path;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

// What the save button does once the name is chosen: the lines, then the file.
void BM_SaveList(benchmark::State& state) {
    const TUsers& users = users_for(static_cast<int>(state.range(0)));
    const std::string path = (bench_folder() / "friends.txt").string();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string lines = vkf::friend_list_text(users);
        vkf::write_friend_list_file(path, lines);
        bytes = lines.size();
    }
    if (std::filesystem::file_size(path) != bytes) {
        state.SkipWithError("the file does not hold the lines");
    }
    report(state, bytes);
}

// The yardstick: the same bytes, already in one buffer, in one write() to a fresh file.
void BM_OneWrite(benchmark::State& state) {
    const std::string bytes = vkf::friend_list_text(users_for(static_cast<int>(state.range(0))));
    const std::string path = (bench_folder() / "bare.txt").string();
    for (auto _ : state) {
        const vkf::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd.valid() ||
            ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("the bare write failed");
            break;
        }
    }
    report(state, bytes.size());
}

// The lines alone, to tell building them from writing them.
void BM_LinesOnly(benchmark::State& state) {
    const TUsers& users = users_for(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string lines = vkf::friend_list_text(users);
        bytes = lines.size();
        benchmark::DoNotOptimize(lines.data());
    }
    report(state, bytes);
}

BENCHMARK(BM_SaveList)->Arg(5000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneWrite)->Arg(5000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinesOnly)->Arg(5000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
