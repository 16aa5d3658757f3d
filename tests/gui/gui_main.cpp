/*
 * Runs the linked GoogleTest suites between the set-up and tear-down of GuiEnvironment.
 */
#include "tests/gui/gui_environment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new vkf::test::GuiEnvironment);  // gtest takes ownership
    return RUN_ALL_TESTS();
}
