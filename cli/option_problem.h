#pragma once
// GLib's word on a command line it could not parse, as a usage error's text.
#include <glib.h>

#include <string>

namespace vkf {

// The parser's message on one line; "-5" taken for an unknown option gets a hint, since the user
// most likely meant a negative id.
std::string option_problem(const GError& error);

}  // namespace vkf
