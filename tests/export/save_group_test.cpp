// The grouped save: names only after the group's one flush, failures kept to whom they concern, and
// a crash at any moment leaves every list whole under its name.
#include "export/save_group.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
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

// A child saving groups of lists over old ones is killed at a random moment: every list under its
// own name is whole, old or new.
TEST(SaveGroup, AKillAtAnyMomentLeavesEachNameWithAWholeList) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    const auto list = [](int member, const char* kind) {
        return std::string(kind) + " " + std::to_string(member) + "\n" + std::string(15000, 'x') + "\nend\n";
    };
    constexpr int members = 60;
    for (int m = 0; m < members; m += 2) {
        write(d / (std::to_string(m) + ".txt"), list(m, "old"));
    }
    std::mt19937 random(20261217);
    for (int round = 0; round < 8; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            vkf::SaveGroup group;
            for (int m = 0; m < members; ++m) {
                group.add(std::to_string(m), (d / (std::to_string(m) + ".txt")).string(), list(m, "new"));
                if (m % 20 == 19) {
                    (void)group.put_in_place();
                }
            }
            ::_exit(0);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (int m = 0; m < members; ++m) {
            const fs::path name = d / (std::to_string(m) + ".txt");
            if (!fs::exists(name)) {
                EXPECT_EQ(m % 2, 1) << name;  // a new list not put in place yet
                continue;
            }
            const std::string text = read(name);
            EXPECT_TRUE(text == list(m, "old") || text == list(m, "new")) << name << " holds part of a list";
        }
    }
}
