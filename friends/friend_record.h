#pragma once
// One friend as the service reported it, and the list the search fills and the save reads.
// Plain data, free of the toolkit, below everything else in the tree.
#include <cstddef>
#include <string>
#include <vector>

// All text is UTF-8.
struct TUser {
    std::string Id;           // decimal, with a leading "-" when negative
    std::string ProfileLink;  // https://vk.com/id<Id>
    std::string FullName;     // first name, one blank, last name
    // How many bytes of FullName the first name takes, so that a table can keep the two names
    // apart even when either holds blanks. The window and its file never look at it.
    std::size_t FirstNameSize = 0;
    // "deleted" or "banned" where the service marks the account so (its name then reads
    // DELETED, or is the one it had); empty for an account in use.
    std::string Deactivated{};
};

using TUsers = std::vector<TUser>;
