/*
 * Follows symbolic links by hand, one per turn, until lstat finds a name that is no link or does
 * not exist.
 */
#include "export/link_chain.h"

#include "base/owner.h"

#include <glib.h>

#include <sys/stat.h>

namespace vkf {

namespace {

constexpr int max_links = 40;

std::string folder_of(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

std::optional<std::string> end_of_links(const std::string& path) {
    std::string name = path;
    // Forty links may be followed; the 41st look must find the end.
    for (int links = 0; links <= max_links; ++links) {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return name;  // opening or making it tells what is wrong, if anything
        }
        const GCharPtr target(g_file_read_link(name.c_str(), nullptr));
        if (!target) {
            return name;
        }
        // A link /a/b to c/d leads to /a/c/d; any ".." stays in the name for the kernel to
        // resolve.
        name = target.get()[0] == '/' ? target.get() : folder_of(name) + "/" + target.get();
    }
    return std::nullopt;
}

}  // namespace vkf
