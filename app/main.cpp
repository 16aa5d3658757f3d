#include "app/application.h"
#include "app/command_line.h"
#include "app/error_dialog.h"
#include "app/form1.h"
#include "base/standard_descriptors.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <utility>

int main(int argc, char** argv) {
    vkf::reopen_closed_standard_descriptors();
    try {
        vkf::CommandLine options = vkf::take_command_line(argc, argv);
        if (options.version) {
            (void)std::printf("vkfriends %s\n", VKF_VERSION);
            return 0;
        }
        vkf::Application application(std::move(options), argc, argv);
        TForm1 Form1;
        application.run(Form1);
    } catch (...) {
        // Start-up failed before the window could take errors (no display, no description, no
        // icon, no log file): nothing can be shown, so the reason goes to the terminal.
        g_printerr("%s\n", vkf::exception_message(std::current_exception()).c_str());
        return 1;
    }
    return 0;
}
