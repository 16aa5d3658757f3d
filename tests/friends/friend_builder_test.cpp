// The one way a friend record is made: its link from its id.
#include "friends/friend_builder.h"

#include <gtest/gtest.h>

namespace vkf {
namespace {

TEST(ProfileLink, IsTheWebHostWithTheId) {
    EXPECT_EQ(profile_link("1"), "https://vk.com/id1");
    EXPECT_EQ(profile_link("-5"), "https://vk.com/id-5");
}

}  // namespace
}  // namespace vkf
