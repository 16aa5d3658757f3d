/*
 * Makes a uniquely named folder on construction and removes it with everything inside on
 * destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vkf::test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so it needs this writable copy.
    std::string pattern = (std::filesystem::temp_directory_path() / "vkf-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking the error code keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vkf::test
