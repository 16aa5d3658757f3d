#pragma once
// Where a name that is a symbolic link leads: a list is saved, and a folder for lists made, at the
// end of the chain, so that the link stays a link.
#include <optional>
#include <string>

namespace vkf {

// The name at the end of the chain of symbolic links that starts at `path` (`path` itself when it
// is no link): the first name along it that is not a link, or whose link cannot be read, each
// relative target taken from its link's folder. That name need not exist: a link to nothing yet
// names what is to be made. Nothing when the chain goes on past 40 links, as many as the kernel
// follows before it gives up with ELOOP.
std::optional<std::string> end_of_links(const std::string& path);

}  // namespace vkf
