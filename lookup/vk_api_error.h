#pragma once

#include <stdexcept>
#include <string>

namespace vkf {

// The service's own refusal ({"error": {"error_code": ..., "error_msg": ...}}): what() is
// "VK API error <code>: <text>"; the code tells a caller that may wait and ask again (6, too many
// requests per second) from one that may not.
class VkApiError : public std::runtime_error {
  public:
    VkApiError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    [[nodiscard]] int code() const { return code_; }

  private:
    int code_;
};

}  // namespace vkf
