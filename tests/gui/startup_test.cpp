// Start-up logic that needs no display: our options in the command line, and the scaling arithmetic.
#include "app/command_line.h"
#include "app/dpi_scaling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vkf::test {
namespace {

// Each row gives the arguments, the options expected from them, and what must be left for the
// toolkit in its original order. Our options may stand anywhere after the program name, even
// between the toolkit's.
TEST(CommandLine, OurOptionsAreTakenOutTheToolkitsStay) {
    const struct {
        std::vector<std::string> args;
        bool no_transient;
        bool version;
        // No value means the option was not given; an empty string means it was given with nothing
        // after the equals sign. The two must stay distinct.
        std::optional<std::string> debug_log;
        std::vector<std::string> left;
    } cases[] = {
        {{"vkfriends"}, false, false, std::nullopt, {"vkfriends"}},
        {{"vkfriends", "--lcl-no-transient"}, true, false, std::nullopt, {"vkfriends"}},
        {{"vkfriends", "--debug-log=/tmp/x.log", "--sync"},
         false,
         false,
         "/tmp/x.log",
         {"vkfriends", "--sync"}},
        {{"vkfriends", "--display", ":5", "--lcl-no-transient", "--debug-log=a b", "extra"},
         true,
         false,
         "a b",
         {"vkfriends", "--display", ":5", "extra"}},
        // Only the exact spellings are ours; look-alikes go to the toolkit, which ignores them.
        {{"vkfriends", "--debug-log", "file", "--lcl-no-transient=1"},
         false,
         false,
         std::nullopt,
         {"vkfriends", "--debug-log", "file", "--lcl-no-transient=1"}},
        {{"vkfriends", "--debug-log="}, false, false, "", {"vkfriends"}},
        {{"vkfriends", "--version"}, false, true, std::nullopt, {"vkfriends"}},
        {{"vkfriends", "--display", ":5", "--version", "--lcl-no-transient"},
         true,
         true,
         std::nullopt,
         {"vkfriends", "--display", ":5"}},
        {{"vkfriends", "--version=1", "-v", "--Version"},
         false,
         false,
         std::nullopt,
         {"vkfriends", "--version=1", "-v", "--Version"}},
    };
    for (const auto& c : cases) {
        // argv needs writable characters and the row is const, so the call works on a copy and
        // c.args stays intact for the trace.
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        argv.reserve(storage.size() + 1);
        for (auto& a : storage) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        SCOPED_TRACE(testing::PrintToString(c.args));

        // The call shortens both argc and argv. In the row with "a b", six arguments become four,
        // and argv[4] must then be the null pointer.
        const CommandLine options = take_command_line(argc, argv.data());

        EXPECT_EQ(options.no_transient, c.no_transient);
        EXPECT_EQ(options.debug_log, c.debug_log);
        EXPECT_EQ(options.version, c.version);
        // Has to be an ASSERT: the loop uses argc to index c.left, and too large a count would
        // read past its end.
        ASSERT_EQ(argc, static_cast<int>(c.left.size()));
        for (int i = 0; i < argc; ++i) {
            EXPECT_EQ(argv[i], c.left[i]);
        }
        EXPECT_EQ(argv[argc], nullptr) << "argv stays null-terminated";
    }
}

// Expected is value * dpi / 96 rounded to a whole pixel. For 23 at 120 dpi that is 2760 / 96 =
// 28.75, so 29; for 23 at 144 dpi it is 34.5, so 35. Cutting off the fraction would give 28 and
// 34.
TEST(DpiScaling, LengthsRoundToTheNearestPixelHalvesUp) {
    const struct {
        int value, dpi, expected;
    } cases[] = {
        {225, 192, 450}, {176, 192, 352}, {23, 192, 46},  // twice the design
        {225, 96, 225},  {11, 96, 11},                    // the design itself
        {23, 120, 29},   {15, 120, 19},   {25, 120, 31},  // 28.75, 18.75, 31.25
        {11, 144, 17},   {23, 144, 35},   {1, 144, 2},    // halves go up: 16.5, 34.5, 1.5
        {104, 72, 78},   {0, 192, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mul_div(c.value, c.dpi, design_dpi), c.expected) << c.value << " at " << c.dpi << " dpi";
    }
    // Here -3 * 144 / 96 = -4.5. Adding a half and rounding down would give -4, so the sign has to
    // be taken into account.
    EXPECT_EQ(mul_div(-3, 144, 96), -5) << "negative halves go away from zero too";
}

}  // namespace
}  // namespace vkf::test
