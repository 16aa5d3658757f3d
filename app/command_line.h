#pragma once

#include <optional>
#include <string>

namespace vkf {

// The options this program understands itself; every other argument is the toolkit's business.
struct CommandLine {
    bool no_transient = false;             // --lcl-no-transient
    std::optional<std::string> debug_log;  // --debug-log=FILE
    bool version = false;                  // --version: print the version, open no window
};

// Takes our options out of argv (argc shrinks accordingly) and returns them; all other
// arguments stay, in their order, for the toolkit.
CommandLine take_command_line(int& argc, char** argv);

}  // namespace vkf
