// Saving the list: building the lines and writing the file for 5,000, 100,000 and 1,000,000
// friends, against one write() of the same bytes to a file in the same folder, and against that
// write() flushed to the disk: the save flushes what it wrote before it puts the file in place. The folder is
// $TMPDIR (or the system's temporary folder), so set TMPDIR to measure another disk.
//   bench_export [ROUNDS]   prints export.<friends>.<figure> lines
#include "base/file_descriptor.h"
#include "bench/timing.h"
#include "export/friend_list_text.h"
#include "export/safe_file_write.h"
#include "friends/friend_builder.h"
#include "friends/friend_record.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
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

// A folder of our own under the temporary folder, removed at the end.
class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vkf-export-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder under " + pattern);
        }
        path_ = pattern;
    }
    ~BenchFolder() { std::filesystem::remove_all(path_); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    BenchFolder(BenchFolder&&) = delete;
    BenchFolder& operator=(BenchFolder&&) = delete;

    [[nodiscard]] std::string file(const char* name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The yardsticks: the same bytes, already in one buffer, in one write() to a fresh file; and the
// same, then flushed to the disk, as durable as a save leaves its file.
void write_once(const std::string& path, const std::string& bytes, bool flush) {
    const vkf::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid() || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        (flush && ::fsync(fd.get()) != 0)) {
        throw std::runtime_error("the bare write failed");
    }
}

void measure(int friends, int rounds, const BenchFolder& folder) {
    const TUsers users = make_users(friends);
    const std::string bytes = vkf::friend_list_text(users);
    const std::string saved = folder.file("friends.txt");
    const std::string bare = folder.file("bare.txt");
    // Small lists take well under a millisecond: time them in batches.
    const int batch = friends <= 5000 ? 20 : friends <= 100000 ? 2 : 1;
    std::size_t made = 0;
    const std::vector<vkf::bench::Contender> contenders{
        // What the save button does once the name is chosen: the lines, then the file.
        {"save", [&] { vkf::write_file_safely(saved, vkf::friend_list_text(users)); }, {}, batch},
        {"one_write", [&] { write_once(bare, bytes, false); }, {}, batch},
        {"one_write_flushed", [&] { write_once(bare, bytes, true); }, {}, batch},
        // The lines alone, to tell building them from writing them.
        {"lines", [&] { made += vkf::friend_list_text(users).size(); }, {}, batch},
    };
    const auto medians = vkf::bench::interleaved_medians(contenders, rounds);
    if (std::filesystem::file_size(saved) != bytes.size() || made == 0) {
        throw std::runtime_error("the saved file does not hold the lines");
    }
    const std::string prefix = "export." + std::to_string(friends) + ".";
    vkf::bench::print_figure(prefix + "file_bytes", static_cast<double>(bytes.size()));
    vkf::bench::print_medians(prefix, medians);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int rounds = vkf::bench::rounds_from_arguments(argc, argv, 11);
        const BenchFolder folder;
        for (const int friends : {5000, 100000, 1000000}) {
            measure(friends, rounds, folder);
        }
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_export: ") + error.what());
        return 1;
    }
    return 0;
}
