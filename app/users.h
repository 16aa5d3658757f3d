#pragma once

#include <string>
#include <vector>

// One friend as the service reported it. All text is UTF-8.
struct TUser {
    std::string Id;           // decimal, with a leading "-" when negative
    std::string ProfileLink;  // https://vk.com/id<Id>
    std::string FullName;     // first name, one blank, last name
};

using TUsers = std::vector<TUser>;

// The friends of the last search that got a reply, in the reply's order. Filled by the
// search, read by the save; empty at start-up and released when the program ends.
extern TUsers Users;
