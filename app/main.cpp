#include "app/application.h"
#include "app/error_dialog.h"
#include "app/form1.h"

#include <glib.h>

#include <exception>

int main(int argc, char** argv) {
    try {
        vkf::Application application(argc, argv);
        TForm1 Form1;
        application.run(Form1);
    } catch (...) {
        // Start-up failed before the window could take errors (no description, no icon, no log
        // file): nothing can be shown, so the reason goes to the terminal.
        g_printerr("%s\n", vkf::exception_message(std::current_exception()).c_str());
        return 1;
    }
    return 0;
}
