// Hidden files a killed save left behind: cleared by a later run, while another run's save under
// way, a fresh file and anything that is not ours stay.
#include "export/abandoned_files.h"

#include "base/file_descriptor.h"
#include "export/safe_file_write.h"
#include "export/unfinished_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sets the file's last write `seconds` back, as a run killed that long ago leaves it.
void age(const fs::path& file, int seconds) {
    const timespec back{std::time(nullptr) - seconds, 0};
    const std::array<timespec, 2> times{back, back};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0) << file;
}

fs::path make(const fs::path& file, int seconds_old) {
    std::ofstream(file) << "half a list";
    age(file, seconds_old);
    return file;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool txt_of_digits(std::string_view name) {
    return name.ends_with(".txt") && name.size() > 4 &&
           name.substr(0, name.size() - 4).find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

TEST(AbandonedFiles, OnlyOurUnheldLongUnwrittenHiddenFilesGo) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    const int old = vkf::abandoned_after_seconds + 30;
    make(d / ".5.txt.Ab12Cd", old);      // a killed run's: removed
    make(d / ".7.txt.zzzzzz", old);      // removed too
    make(d / ".6.txt.Ab12Cd", 1);        // just made by another run, maybe not locked yet: kept
    make(d / "5.txt", old);              // a list: kept
    make(d / ".notes.txt.Ab12Cd", old);  // not a list's name: kept
    make(d / ".5.txt.Ab12C", old);       // not six letters after the dot: kept
    make(d / ".5.txt.Ab-2Cd", old);      // nor letters and digits: kept
    fs::create_directory(d / ".8.txt.Ab12Cd");
    fs::create_symlink(d / "5.txt", d / ".9.txt.Ab12Cd");

    // A save under way in another run holds its file, however long it has been writing.
    std::string held_name = (d / ".4.txt.XXXXXX").string();
    const vkf::FileDescriptor held(vkf::make_unfinished_file(held_name.data(), O_WRONLY | O_CLOEXEC, 0600));
    vkf::forget_unfinished_file(held_name.c_str());
    ASSERT_TRUE(held.valid());
    age(held_name, old);

    vkf::remove_abandoned_files(d.string(), txt_of_digits);
    EXPECT_EQ(names_in(d), (std::set<std::string>{".6.txt.Ab12Cd", "5.txt", ".notes.txt.Ab12Cd",
                                                  ".5.txt.Ab12C", ".5.txt.Ab-2Cd", ".8.txt.Ab12Cd",
                                                  ".9.txt.Ab12Cd", fs::path(held_name).filename().string()}));
}

TEST(AbandonedFiles, ASavesOwnLeftoversBesideTheFileALinkLeadsTo) {
    const vkf::test::TempDir dir;
    const fs::path& d = dir.path();
    fs::create_directory(d / "real");
    make(d / "real" / "all.csv", 1);
    fs::create_symlink("real/all.csv", d / "all.csv");
    const int old = vkf::abandoned_after_seconds + 30;
    make(d / "real" / ".all.csv.Q1w2E3", old);    // removed
    make(d / "real" / ".other.csv.Q1w2E3", old);  // another file's: kept
    make(d / ".all.csv.Q1w2E3", old);             // beside the link, where no save writes: kept

    vkf::remove_abandoned_saves_of((d / "all.csv").string());
    EXPECT_EQ(names_in(d / "real"), (std::set<std::string>{"all.csv", ".other.csv.Q1w2E3"}));
    EXPECT_TRUE(fs::exists(d / ".all.csv.Q1w2E3"));
}

TEST(AbandonedFiles, AFolderThatCannotBeReadIsLeftAlone) {
    EXPECT_NO_THROW(
        vkf::remove_abandoned_files("/nonexistent/folder", [](std::string_view) { return true; }));
}
