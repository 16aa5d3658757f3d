#pragma once
// Where whatever escapes an event handler goes: the running application's error dialog.
#include <exception>

namespace vkf {

// Thrown to end an operation without telling the user: the handler drops it silently.
class SilentAbort : public std::exception {
  public:
    [[nodiscard]] const char* what() const noexcept override { return "Operation aborted"; }
};

// The application-wide handler for whatever escapes an event handler: shows the error dialog, or
// ends the program when the user chooses Abort there.
void handle_exception(const std::exception_ptr& error) noexcept;

// True once the user has chosen Abort: from then on no event handler may run.
bool program_terminating() noexcept;

}  // namespace vkf
