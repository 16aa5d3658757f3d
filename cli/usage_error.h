#pragma once

#include <stdexcept>

namespace vkf {

// A mistake in how the exporter was called: an option, an id, the list of ids. Nothing has been
// sent when it is thrown; the program names the mistake and ends with status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vkf
