#pragma once
// One friend as the service reported it, and the list the search fills and the save reads.
// Plain data, free of the toolkit, below everything else in the tree.
#include <string>
#include <vector>

// All text is UTF-8.
struct TUser {
    std::string Id;           // decimal, with a leading "-" when negative
    std::string ProfileLink;  // https://vk.com/id<Id>
    std::string FullName;     // first name, one blank, last name
};

using TUsers = std::vector<TUser>;
