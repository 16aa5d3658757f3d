// The history at scale: a nightly run of MEMBERS members of FRIENDS friends, then NIGHTS more nights
// in which 1 % of the friendships change. Each night is recorded into the history exactly as
// vkfriends-export --history records it (one recorder for the run, one transaction per member)
// and, in turn with it, written as the same night's files (each list through the exporter's
// writer, a new file per member). Then the reading commands on the full history: the changes
// since the last night began, and a member's list as it was on the first night. The folder is
// $TMPDIR (or the system's temporary folder).
// Each night is recorded into PostgreSQL as well, in turn with the other two, on a cluster of the
// benchmark's own (made as the tests make theirs, but flushing its commits as SQLite does), and the
// same two commands run on it; skipped, with the reason, where no server can be started. Its shared
// buffers are in huge pages, as PostgreSQL's manual advises for a server (the benchmark sets the
// pages aside while it runs, which needs root, and gives them back); the two commands then run
// again after the cluster is started without them. VKF_BENCH_POSTGRES, when set, is the address of
// an empty database to record into instead.
//   bench_history [ROUNDS] [NIGHTS] [MEMBERS] [FRIENDS]   defaults 31, 30, 1000, 300
// Prints the markdown tables of the README's history figures.
#include "bench/timing.h"
#include "cli/history/history_commands.h"
#include "export/friend_list_text.h"
#include "export/safe_file_write.h"
#include "friends/friend_builder.h"
#include "history/history_recorder.h"
#include "history/person_name.h"
#include "tests/history/postgres_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vkf::bench::Clock;
using vkf::bench::elapsed_ms;

constexpr std::array<const char*, 4> first_names{"Александр", "Мария", "Ivan", "Екатерина"};
constexpr std::array<const char*, 4> last_names{"Константинопольский", "Иванова", "Petrov", "Ким"};
constexpr std::int64_t first_night = 1772334000;  // 2026-03-01T03:00:00Z
constexpr std::int64_t night_seconds = 86400;

struct Member {
    std::string id;
    TUsers friends;
};

TUser make_friend(std::int64_t id) {
    const auto i = static_cast<std::size_t>(id);
    return vkf::make_friend(id, first_names.at(i % 4), last_names.at((i / 4) % 4));
}

std::vector<Member> first_lists(int members, int friends) {
    std::vector<Member> lists(static_cast<std::size_t>(members));
    for (int m = 0; m < members; ++m) {
        Member& member = lists[static_cast<std::size_t>(m)];
        member.id = std::to_string(100000000 + m);
        // Friends of different members seldom overlap: the worst case for the history's size.
        for (int k = 0; k < friends; ++k) {
            member.friends.push_back(make_friend(200000000 + std::int64_t{m} * 1000 + k));
        }
    }
    return lists;
}

// One friendship in a hundred changes: half of them friends gone, half new ones, at random places.
void change_a_night(std::vector<Member>& lists, std::mt19937_64& random, std::int64_t& next_id) {
    for (Member& member : lists) {
        const std::size_t changes = std::max<std::size_t>(1, member.friends.size() / 100);
        for (std::size_t c = 0; c < changes; ++c) {
            std::uniform_int_distribution<std::size_t> place(0, member.friends.size() - 1);
            if (c % 2 == 0) {
                member.friends.erase(member.friends.begin() + static_cast<std::ptrdiff_t>(place(random)));
            } else {
                member.friends.insert(member.friends.begin() + static_cast<std::ptrdiff_t>(place(random)),
                                      make_friend(next_id++));
            }
        }
    }
}

double write_files(const std::vector<Member>& lists, const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto start = Clock::now();
    for (const Member& member : lists) {
        vkf::write_file_safely((folder / (member.id + ".txt")).string(),
                               vkf::friend_list_text(member.friends));
    }
    return elapsed_ms(start);
}

double record(const std::vector<Member>& lists, const std::string& path, std::int64_t night) {
    const auto start = Clock::now();
    vkf::HistoryRecorder recorder(path);
    std::int64_t second = night;
    for (const Member& member : lists) {
        // A run reads a few members a second.
        recorder.record(member.id, vkf::HistoryTime{std::chrono::seconds{second++ / 3 * 3}},
                        static_cast<std::int64_t>(member.friends.size()), member.friends);
    }
    return elapsed_ms(start);
}

std::uintmax_t history_bytes(const std::string& path) {
    std::uintmax_t bytes = fs::file_size(path);
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code error;
        const auto size = fs::file_size(path + suffix, error);
        bytes += error ? 0 : size;
    }
    return bytes;
}

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        bytes += entry.file_size();
    }
    return bytes;
}

// Runs a vkfriends-history command in this process, its lines to /dev/null; returns the lines' count.
double command_ms(const vkf::HistoryOptions& options) {
    std::FILE* out = std::fopen("/dev/null", "w");
    if (out == nullptr) {
        throw std::runtime_error("cannot open /dev/null");
    }
    const auto start = Clock::now();
    vkf::run_history_command(options, out);
    const double took = elapsed_ms(start);
    (void)std::fclose(out);
    return took;
}

std::size_t command_lines(const vkf::HistoryOptions& options) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    vkf::run_history_command(options, out);
    (void)std::fclose(out);
    const std::string lines(text, size);
    free(text);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

std::string megabytes(std::uintmax_t bytes) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text.data();
}

std::string ms(double value) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(),
                        value < 10    ? "%.2f ms"
                        : value < 100 ? "%.1f ms"
                                      : "%.0f ms",
                        value);
    return text.data();
}

std::string ratio(double value) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.2f×", value);
    return text.data();
}

// The reading commands on a full history: changes since the last night began, and a member's list as
// it was on the first night; their lines and their medians.
struct Reading {
    std::size_t change_lines = 0;
    std::size_t list_lines = 0;
    double changes = 0;
    double list = 0;
};

Reading read_history(const std::string& db, int rounds, int members, std::int64_t last_night) {
    vkf::HistoryOptions changes;
    changes.command = vkf::HistoryCommand::changes;
    changes.db = db;
    changes.since = vkf::HistoryTime{std::chrono::seconds{last_night}};
    vkf::HistoryOptions list;
    list.command = vkf::HistoryCommand::list;
    list.db = db;
    list.at = vkf::HistoryTime{std::chrono::seconds{first_night + night_seconds / 2}};
    list.members = {100000000 + members / 2};
    Reading reading;
    reading.change_lines = command_lines(changes);
    reading.list_lines = command_lines(list);
    const auto medians =
        vkf::bench::interleaved_medians({{"changes", [&] { (void)command_ms(changes); }, {}, 1},
                                         {"list", [&] { (void)command_ms(list); }, {}, 1}},
                                        rounds);
    reading.changes = medians.at("changes");
    reading.list = medians.at("list");
    return reading;
}

// The lists of every night, the same on every pass: the first night, then 1 % changed a night.
class Nights {
  public:
    Nights(int members, int friends) : lists_(first_lists(members, friends)) {}
    [[nodiscard]] const std::vector<Member>& lists() const { return lists_; }
    void next() { change_a_night(lists_, random_, next_id_); }

  private:
    std::vector<Member> lists_;
    std::mt19937_64 random_{21};  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same changes on every run
    std::int64_t next_id_ = 900000000;
};

const char* met(bool yes) {
    return yes ? "met" : "missed";
}

// Huge pages set aside for a cluster's shared buffers while the benchmark runs: the kernel's count
// raised, and put back as it was with the object. Empty `unavailable` when they are there.
class HugePages {
  public:
    explicit HugePages(long pages) {
        const long before = count();
        if (before < 0) {
            unavailable_ = "the kernel's count of huge pages cannot be read";
            return;
        }
        if (!write(before + pages) || free_pages() < pages) {
            (void)write(before);
            unavailable_ = "no huge pages could be set aside (that needs root)";
            return;
        }
        before_ = before;
    }
    ~HugePages() {
        if (before_ >= 0) {
            (void)write(before_);
        }
    }
    HugePages(const HugePages&) = delete;
    HugePages& operator=(const HugePages&) = delete;
    HugePages(HugePages&&) = delete;
    HugePages& operator=(HugePages&&) = delete;

    [[nodiscard]] const std::string& unavailable() const { return unavailable_; }

  private:
    static constexpr const char* setting = "/proc/sys/vm/nr_hugepages";
    static long count() {
        std::ifstream in(setting);
        long pages = -1;
        in >> pages;
        return in ? pages : -1;
    }
    static bool write(long pages) {
        std::ofstream out(setting);
        out << pages << '\n';
        out.flush();
        return static_cast<bool>(out);
    }
    static long free_pages() {
        std::ifstream in("/proc/meminfo");
        std::string word;
        while (in >> word) {
            if (word == "HugePages_Free:") {
                long pages = 0;
                in >> pages;
                return pages;
            }
        }
        return 0;
    }
    long before_ = -1;
    std::string unavailable_;
};

// The default 128 MB of shared buffers and the rest of the server's shared memory, in 2 MB pages.
constexpr long cluster_huge_pages = 80;

// The PostgreSQL figures: its recording set beside SQLite's of the same nights, recorded in turn
// with it, and the reading commands on it; and again without huge pages, where it had them.
struct PostgresFigures {
    double first = 0;
    double sqlite_first = 0;
    std::vector<double> nights;
    std::vector<double> ratios;  // each later night's, PostgreSQL over SQLite
    double first_ratio = 0;      // the median of the first night's
    std::size_t first_takes = 0;
    Reading reading;
    std::optional<Reading> without_huge_pages;
};

// The PostgreSQL database the nights are recorded into as well: on a cluster of this program's own,
// or the empty one VKF_BENCH_POSTGRES names on a server of one's own. No address: skipped, and why.
struct PostgresTarget {
    std::optional<HugePages> pages;  // given back after the server stops
    std::optional<vkf::test::PostgresServer> server;
    bool huge_pages = false;
    std::string address;
    std::string skipped;
    std::string without;  // why its shared buffers are not in huge pages, where they are not
};

void open_target(PostgresTarget& target) {
    const char* given = std::getenv("VKF_BENCH_POSTGRES");
    if (given != nullptr && *given != '\0') {
        target.address = given;
        return;
    }
    target.pages.emplace(cluster_huge_pages);
    target.huge_pages = target.pages->unavailable().empty();
    target.without = target.pages->unavailable();
    vkf::bench::complain("PostgreSQL: starting a cluster of its own...");
    target.server.emplace(true, target.huge_pages ? "-c huge_pages=on" : "-c huge_pages=off");
    if (!target.server->unavailable().empty()) {
        target.skipped = target.server->unavailable();
        vkf::bench::complain("PostgreSQL: skipped: " + target.skipped);
        return;
    }
    target.address = target.server->new_database();
}

void print_postgres(const PostgresTarget& target, const PostgresFigures& pg) {
    if (target.address.empty()) {
        std::cout << "\nPostgreSQL: skipped (" << target.skipped << ").\n";
        return;
    }
    const double first = pg.first_ratio;
    const double later = vkf::bench::median(pg.ratios);
    const std::string where = target.huge_pages ? " (shared buffers in huge pages)"
                              : target.server ? " (shared buffers in ordinary pages: " + target.without + ")"
                                              : "";
    std::cout << "\n| PostgreSQL" << where << " | measured | goal | |\n|---|---|---|---|\n"
              << "| recording the first night into PostgreSQL vs into SQLite (median of " << pg.first_takes
              << " first nights' ratios, each into new histories; medians " << ms(pg.first) << " / "
              << ms(pg.sqlite_first) << ") | " << ratio(first) << " | ≤ 2× | " << met(first <= 2) << " |\n"
              << "| recording a later night into PostgreSQL vs into SQLite (median of " << pg.ratios.size()
              << " nights' ratios; PostgreSQL's median night " << ms(vkf::bench::median(pg.nights)) << ") | "
              << ratio(later) << " | ≤ 2× | " << met(later <= 2) << " |\n"
              << "| `changes --since` the last night (" << pg.reading.change_lines << " lines) | "
              << ms(pg.reading.changes) << " | ≤ 50 ms | " << met(pg.reading.changes <= 50) << " |\n"
              << "| `list --at` the first night (" << pg.reading.list_lines << " friends) | "
              << ms(pg.reading.list) << " | ≤ 50 ms | " << met(pg.reading.list <= 50) << " |\n";
    if (pg.without_huge_pages) {
        std::cout << "| the same cluster started again without huge pages: `changes --since` / `list --at` | "
                  << ms(pg.without_huge_pages->changes) << " / " << ms(pg.without_huge_pages->list)
                  << " | | |\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int rounds = vkf::bench::positive_number(argc > 1 ? argv[1] : nullptr, 31);
        const int nights = vkf::bench::positive_number(argc > 2 ? argv[2] : nullptr, 30);
        const int members = vkf::bench::positive_number(argc > 3 ? argv[3] : nullptr, 1000);
        const int friends = vkf::bench::positive_number(argc > 4 ? argv[4] : nullptr, 300);

        std::string pattern = (fs::temp_directory_path() / "vkf-history-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder under " + pattern);
        }
        const fs::path folder = pattern;
        std::string path;

        Nights lists(members, friends);
        PostgresTarget target;
        open_target(target);
        PostgresFigures pg;

        vkf::bench::complain("night 0 of " + std::to_string(nights) + "...");
        const double first_files = write_files(lists.lists(), folder / "lists");
        const std::uintmax_t night_bytes = folder_bytes(folder / "lists");
        // The first night, one sample each, is recorded a few times into new histories, in turns that
        // change which goes first; the medians count. The later nights go on in the last ones.
        const int first_nights = target.server ? 3 : 1;
        std::vector<double> sqlite_firsts;
        std::vector<double> pg_firsts;
        std::vector<double> first_ratios;
        for (int take = 0; take < first_nights; ++take) {
            if (take > 0) {
                fs::remove(path);
                target.address = target.server->new_database();
            }
            path = (folder / ("history" + std::to_string(take) + ".sqlite")).string();
            std::vector<std::function<void()>> turns{
                [&] { sqlite_firsts.push_back(record(lists.lists(), path, first_night)); }};
            if (!target.address.empty()) {
                turns.emplace_back(
                    [&] { pg_firsts.push_back(record(lists.lists(), target.address, first_night)); });
            }
            std::rotate(turns.begin(), turns.begin() + take % static_cast<int>(turns.size()), turns.end());
            for (const auto& turn : turns) {
                turn();
            }
            if (!target.address.empty()) {
                first_ratios.push_back(pg_firsts.back() / sqlite_firsts.back());
            }
        }
        const double first_record = vkf::bench::median(sqlite_firsts);
        const std::uintmax_t first_size = history_bytes(path);
        if (!target.address.empty()) {
            pg.first = vkf::bench::median(pg_firsts);
            pg.sqlite_first = first_record;
            pg.first_ratio = vkf::bench::median(first_ratios);
            pg.first_takes = first_ratios.size();
        }

        std::vector<double> file_times;
        std::vector<double> record_times;
        std::int64_t last_night = first_night;
        for (int n = 1; n <= nights; ++n) {
            lists.next();
            last_night = first_night + n * night_seconds;
            // In turn, so that none always runs on a disk another has just filled.
            std::vector<std::function<void()>> turns{
                [&] { file_times.push_back(write_files(lists.lists(), folder / "lists")); },
                [&] { record_times.push_back(record(lists.lists(), path, last_night)); }};
            if (!target.address.empty()) {
                turns.emplace_back(
                    [&] { pg.nights.push_back(record(lists.lists(), target.address, last_night)); });
            }
            std::rotate(turns.begin(), turns.begin() + n % static_cast<int>(turns.size()), turns.end());
            for (const auto& turn : turns) {
                turn();
            }
            if (!target.address.empty()) {
                pg.ratios.push_back(pg.nights.back() / record_times.back());
            }
        }
        fs::remove_all(folder / "lists");
        const std::uintmax_t last_size = history_bytes(path);
        const Reading reading = read_history(path, rounds, members, last_night);
        fs::remove_all(folder);
        if (!target.address.empty()) {
            pg.reading = read_history(target.address, rounds, members, last_night);
            if (target.huge_pages) {
                vkf::bench::complain("PostgreSQL: the commands again, without huge pages...");
                target.server->restart_with("-c huge_pages=off");
                pg.without_huge_pages = read_history(target.address, rounds, members, last_night);
            }
        }

        const double files = vkf::bench::median(file_times);
        const double recorded = vkf::bench::median(record_times);
        std::cout << "| figure | measured | goal | |\n|---|---|---|---|\n"
                  << "| recording a night with 1 % changed vs writing the same night's files | "
                  << ratio(recorded / files) << " | ≤ 1.2× | " << met(recorded <= 1.2 * files) << " |\n"
                  << "| `changes --since` the last night (" << reading.change_lines << " lines) | "
                  << ms(reading.changes) << " | ≤ 50 ms | " << met(reading.changes <= 50) << " |\n"
                  << "| `list --at` the first night (" << reading.list_lines << " friends) | "
                  << ms(reading.list) << " | ≤ 50 ms | " << met(reading.list <= 50) << " |\n\n";
        std::cout << "| | " << members << " members × " << friends << " friends |\n|---|---|\n"
                  << "| one night's files | " << megabytes(night_bytes) << " |\n"
                  << "| history after the first night | " << megabytes(first_size) << " |\n"
                  << "| history after " << nights + 1 << " nights | " << megabytes(last_size) << " |\n"
                  << "| first night: writing the files / recording"
                  << (sqlite_firsts.size() > 1 ? " (median of " + std::to_string(sqlite_firsts.size()) + ")"
                                               : "")
                  << " | " << ms(first_files) << " / " << ms(first_record) << " |\n"
                  << "| a later night (median of " << nights << "): writing the files / recording | "
                  << ms(files) << " / " << ms(recorded) << " |\n";
        print_postgres(target, pg);
    } catch (const std::exception& error) {
        vkf::bench::complain(std::string("bench_history: ") + error.what());
        return 1;
    }
    return 0;
}
