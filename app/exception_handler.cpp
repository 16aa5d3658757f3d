#include "app/exception_handler.h"

#include "app/application.h"
#include "app/error_dialog.h"

#include <cstdio>

namespace vkf {

void handle_exception(const std::exception_ptr& error) noexcept {
    if (Application* running = Application::current()) {
        running->handle_exception(error);
        return;
    }
    // No application to show a dialog: the message at least reaches the terminal.
    (void)std::fprintf(stderr, "%s\n", exception_message(error).c_str());
}

bool program_terminating() noexcept {
    const Application* running = Application::current();
    return running != nullptr && running->terminated();
}

}  // namespace vkf
