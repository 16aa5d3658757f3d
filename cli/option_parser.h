#pragma once
// Both programs read their command lines with getopt_long, and word what it finds wrong alike.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <getopt.h>

namespace vkf {

// Takes one option getopt_long found: its `val` and its value (nullptr when it has none).
using TakeOption = std::function<void(int option, const char* value)>;

// Reads argv with getopt_long: `short_options` must start with ':' and `long_options` end with an
// all-zero entry. Each option goes to `take` in the order given; the words that are not options
// (those after "--" included) come back in order. Long options may be abbreviated, short ones take
// their value attached or as the next word. argv stays as it is, and it may be read again and again
// in one process. Throws UsageError at the first option that is unknown, ambiguous, missing its value
// or given one it does not take; a negative id typed before "--", which reads as options, gets a
// hint.
std::vector<std::string> parse_with_getopt(int argc, char** argv, const char* short_options,
                                           std::span<const option> long_options, const TakeOption& take);

}  // namespace vkf
