// The grouped save: names only after the group's one flush, failures kept to whom they concern, and
// a crash at any moment leaves every list whole under its name; the same for groups written on a
// thread of their own, each handed back in turn while the next is written, with memory bounded when
// the disk is slow.
#include "export/save_group.h"

#include "export/save_group_thread.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool is_folder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Real flushes, counted; `fail_data` makes the data flush fail.
struct CountedFlushes {
    int data = 0;
    int folder = 0;
    bool fail_data = false;

    vkf::GroupFlushes flushes() {
        return {[this](int fd) {
                    ++data;
                    return fail_data ? -1 : ::syncfs(fd);
                },
                [this](int fd) {
                    EXPECT_TRUE(is_folder(fd));
                    ++folder;
                    return ::fsync(fd);
                }};
    }
};

// A member's list, old or new: long enough that a kill may come in the middle of writing it.
std::string list_of(int member, const char* kind) {
    return std::string(kind) + " " + std::to_string(member) + "\n" + std::string(15000, 'x') + "\nend\n";
}

constexpr int kill_members = 60;

// A child saving the new lists of kill_members members over the old lists of every other one
// (`save_all`, given the folder) is killed at a random moment, eight times: every list under its
// own name is whole, old or new.
void expect_whole_lists_after_kills(std::uint32_t seed,
                                    const std::function<void(const fs::path&)>& save_all) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    for (int m = 0; m < kill_members; m += 2) {
        write(d / (std::to_string(m) + ".txt"), list_of(m, "old"));
    }
    std::mt19937 random(seed);
    for (int round = 0; round < 8; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            save_all(d);
            ::_exit(0);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (int m = 0; m < kill_members; ++m) {
            const fs::path name = d / (std::to_string(m) + ".txt");
            if (!fs::exists(name)) {
                EXPECT_EQ(m % 2, 1) << name;  // a new list not put in place yet
                continue;
            }
            const std::string text = read(name);
            EXPECT_TRUE(text == list_of(m, "old") || text == list_of(m, "new"))
                << name << " holds part of a list";
        }
    }
}

using Ended = std::vector<std::pair<std::string, std::optional<std::string>>>;

Ended told(const std::vector<vkf::GroupMember>& members) {
    Ended ended;
    for (const vkf::GroupMember& member : members) {
        ended.emplace_back(member.key, member.failure);
    }
    return ended;
}

std::string path(const fs::path& folder, const std::string& id) {
    return (folder / (id + ".txt")).string();
}

}  // namespace

TEST(SaveGroup, NamesAppearOnlyAfterOneFlushOfTheGroup) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    write(d / "1.txt", "old one\n");
    CountedFlushes counted;
    vkf::SaveGroup group(counted.flushes());
    for (const char* id : {"1", "2", "3"}) {
        group.add(id, (d / (std::string(id) + ".txt")).string(), std::string("new ") + id + "\n");
    }
    EXPECT_EQ(group.size(), 3U);
    // Before the flush: the old list whole under its name, no name for the new ones.
    EXPECT_EQ(read(d / "1.txt"), "old one\n");
    EXPECT_FALSE(fs::exists(d / "2.txt"));
    EXPECT_EQ(names_in(d).size(), 4U);  // 1.txt and three hidden files
    EXPECT_EQ(counted.data + counted.folder, 0);

    const std::vector<vkf::GroupMember> ended = group.put_in_place();
    ASSERT_EQ(ended.size(), 3U);
    for (std::size_t i = 0; i < ended.size(); ++i) {
        EXPECT_EQ(ended[i].key, std::to_string(i + 1));
        EXPECT_FALSE(ended[i].failure) << *ended[i].failure;
    }
    EXPECT_EQ(counted.data, 1);
    EXPECT_EQ(counted.folder, 1);
    EXPECT_EQ(names_in(d), (std::set<std::string>{"1.txt", "2.txt", "3.txt"}));
    EXPECT_EQ(read(d / "1.txt"), "new 1\n");
    EXPECT_EQ(read(d / "3.txt"), "new 3\n");
    EXPECT_EQ(group.size(), 0U);
    // An empty group flushes nothing.
    EXPECT_TRUE(group.put_in_place().empty());
    EXPECT_EQ(counted.data + counted.folder, 2);
}

TEST(SaveGroup, AFailedWriteFailsItsMemberAlone) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    // A list that leads to a full device is written in place, and fails at once.
    fs::create_symlink("/dev/full", d / "2.txt");
    CountedFlushes counted;
    vkf::SaveGroup group(counted.flushes());
    group.add("1", (d / "1.txt").string(), "one\n");
    EXPECT_THROW(group.add("2", (d / "2.txt").string(), "two\n"), std::runtime_error);
    group.add("3", (d / "3.txt").string(), "three\n");
    const std::vector<vkf::GroupMember> ended = group.put_in_place();
    ASSERT_EQ(ended.size(), 2U);
    EXPECT_EQ(ended[0].key, "1");
    EXPECT_EQ(ended[1].key, "3");
    EXPECT_FALSE(ended[0].failure);
    EXPECT_FALSE(ended[1].failure);
    EXPECT_EQ(read(d / "3.txt"), "three\n");
    EXPECT_EQ(names_in(d), (std::set<std::string>{"1.txt", "2.txt", "3.txt"}));
}

TEST(SaveGroup, AFailedFlushFailsEveryMemberAndLeavesTheOldFilesWhole) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    write(d / "1.txt", "old one\n");
    CountedFlushes counted;
    counted.fail_data = true;
    vkf::SaveGroup group(counted.flushes());
    group.add("1", (d / "1.txt").string(), "new one\n");
    group.add("2", (d / "2.txt").string(), "new two\n");
    const std::vector<vkf::GroupMember> ended = group.put_in_place();
    ASSERT_EQ(ended.size(), 2U);
    for (const vkf::GroupMember& member : ended) {
        ASSERT_TRUE(member.failure);
        EXPECT_EQ(*member.failure, "Stream write error");
    }
    EXPECT_EQ(names_in(d), (std::set<std::string>{"1.txt"}));
    EXPECT_EQ(read(d / "1.txt"), "old one\n");
    EXPECT_EQ(counted.folder, 0);
}

TEST(SaveGroup, WhatIsNotPutInPlaceGoesWithTheGroup) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    write(d / "1.txt", "old one\n");
    {
        vkf::SaveGroup group;
        group.add("1", (d / "1.txt").string(), "new one\n");
        group.add("2", (d / "2.txt").string(), "new two\n");
    }
    EXPECT_EQ(names_in(d), (std::set<std::string>{"1.txt"}));
    EXPECT_EQ(read(d / "1.txt"), "old one\n");
}

TEST(SaveGroup, AKillAtAnyMomentLeavesEachNameWithAWholeList) {
    expect_whole_lists_after_kills(20261217, [](const fs::path& d) {
        vkf::SaveGroup group;
        for (int m = 0; m < kill_members; ++m) {
            group.add(std::to_string(m), (d / (std::to_string(m) + ".txt")).string(), list_of(m, "new"));
            if (m % 20 == 19) {
                (void)group.put_in_place();
            }
        }
    });
}

TEST(SaveGroupThread, EachGroupIsHandedBackInTurnWhileTheNextIsWritten) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    write(d / "1.txt", "old one\n");
    // A list that leads to a full device is written in place, and fails in its turn.
    fs::create_symlink("/dev/full", d / "2.txt");
    std::vector<std::set<std::string>> names_at_flush;
    int folder_flushes = 0;
    vkf::SaveGroupThread saving({[&](int fd) {
                                     names_at_flush.push_back(names_in(d));
                                     return ::syncfs(fd);
                                 },
                                 [&](int fd) {
                                     ++folder_flushes;
                                     return ::fsync(fd);
                                 }});
    EXPECT_TRUE(saving.put_in_place().empty()) << "nothing handed over, nothing to put in place";
    for (const char* id : {"1", "2", "3"}) {
        saving.add(id, path(d, id), std::string("new ") + id + "\n");
    }
    saving.seal();
    saving.seal();  // no list since: no group
    for (const char* id : {"4", "5"}) {
        saving.add(id, path(d, id), std::string("new ") + id + "\n");
    }
    EXPECT_EQ(told(saving.put_in_place()),
              (Ended{{"1", std::nullopt}, {"2", "Stream write error"}, {"3", std::nullopt}}));
    EXPECT_EQ(read(d / "1.txt"), "new 1\n");
    EXPECT_EQ(read(d / "3.txt"), "new 3\n");
    // The lists handed over since are the next group, sealed by the call that waits for it.
    EXPECT_EQ(told(saving.put_in_place()), (Ended{{"4", std::nullopt}, {"5", std::nullopt}}));
    EXPECT_EQ(names_in(d), (std::set<std::string>{"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}));
    EXPECT_EQ(read(d / "5.txt"), "new 5\n");
    // At the first group's flush its names were not taken yet: the old list, and the hidden files.
    ASSERT_EQ(names_at_flush.size(), 2U);
    EXPECT_TRUE(names_at_flush[0].contains("1.txt"));
    EXPECT_FALSE(names_at_flush[0].contains("3.txt"));
    EXPECT_FALSE(names_at_flush[1].contains("4.txt"));
    EXPECT_EQ(folder_flushes, 2);
    EXPECT_TRUE(saving.put_in_place().empty());
}

TEST(SaveGroupThread, AFailedFlushFailsItsGroupAlone) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    write(d / "1.txt", "old one\n");
    int flushes = 0;
    vkf::SaveGroupThread saving(
        {[&](int fd) { return ++flushes == 1 ? -1 : ::syncfs(fd); }, [](int fd) { return ::fsync(fd); }});
    saving.add("1", path(d, "1"), "new one\n");
    saving.add("2", path(d, "2"), "new two\n");
    saving.seal();
    saving.add("3", path(d, "3"), "new three\n");
    EXPECT_EQ(told(saving.put_in_place()), (Ended{{"1", "Stream write error"}, {"2", "Stream write error"}}));
    EXPECT_EQ(told(saving.put_in_place()), (Ended{{"3", std::nullopt}}));
    EXPECT_EQ(names_in(d), (std::set<std::string>{"1.txt", "3.txt"}));
    EXPECT_EQ(read(d / "1.txt"), "old one\n");
}

TEST(SaveGroupThread, WhatIsNotPutInPlaceGoesWithIt) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    write(d / "1.txt", "old one\n");
    {
        vkf::SaveGroupThread saving;
        saving.add("1", path(d, "1"), "new one\n");
        saving.add("2", path(d, "2"), "new two\n");
        saving.seal();
        saving.add("3", path(d, "3"), "new three\n");
    }
    // The sealed group may have been put in place meanwhile; the list after it never is.
    const std::set<std::string> names = names_in(d);
    EXPECT_TRUE(names == (std::set<std::string>{"1.txt"}) ||
                names == (std::set<std::string>{"1.txt", "2.txt"}))
        << names.size() << " names";
    EXPECT_FALSE(names.contains("3.txt"));
    EXPECT_TRUE(read(d / "1.txt") == "old one\n" || read(d / "1.txt") == "new one\n");
}

// While the disk holds a group's flush, lists handed over wait in memory only up to a bound: the
// caller is held back beyond it until the disk moves again.
TEST(SaveGroupThread, ASlowDiskHoldsTheCallerBackInsteadOfGrowingMemory) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    std::promise<void> disk_moves;
    std::shared_future<void> moving = disk_moves.get_future().share();
    vkf::SaveGroupThread saving({[moving](int fd) {
                                     moving.wait();
                                     return ::syncfs(fd);
                                 },
                                 [](int fd) { return ::fsync(fd); }});
    saving.add("0", path(d, "0"), "first\n");
    saving.seal();
    std::atomic<int> handed_over{0};
    std::thread caller([&] {
        for (int i = 1; i <= 4; ++i) {
            saving.add(std::to_string(i), path(d, std::to_string(i)), std::string(std::size_t{3} << 20, 'x'));
            ++handed_over;
        }
    });
    // Two lists of 3 MB fill the queue; the third waits for the flush.
    for (int waited = 0; handed_over < 2 && waited < 1000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(handed_over.load(), 2);
    disk_moves.set_value();
    caller.join();
    EXPECT_EQ(handed_over.load(), 4);
    EXPECT_EQ(told(saving.put_in_place()), (Ended{{"0", std::nullopt}}));
    EXPECT_EQ(saving.put_in_place().size(), 4U);
    EXPECT_EQ(fs::file_size(d / "4.txt"), std::size_t{3} << 20);
}

// The same with each group put in place on the thread while the next is written.
TEST(SaveGroupThread, AKillAtAnyMomentLeavesEachNameWithAWholeList) {
    expect_whole_lists_after_kills(20261218, [](const fs::path& d) {
        vkf::SaveGroupThread saving;
        for (int m = 0; m < kill_members; ++m) {
            saving.add(std::to_string(m), (d / (std::to_string(m) + ".txt")).string(), list_of(m, "new"));
            if (m % 20 == 19) {
                saving.seal();
            }
        }
        while (!saving.put_in_place().empty()) {
        }
    });
}
