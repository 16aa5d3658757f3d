#pragma once
// The timing harness every benchmark here uses: contenders run in turn, round after round, and
// each one's figure is the median of its rounds. On a shared machine a slow spell then falls on
// all contenders alike instead of on whichever happened to run during it.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vkf::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds from `since` until now.
double elapsed_ms(Clock::time_point since);

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> samples);

// One thing to time. `run` is timed `batch` times in a row and the sample is the time of one;
// `prepare`, when set, runs untimed before each batch (to hand `run` a fresh copy of its input).
struct Contender {
    std::string name;
    std::function<void()> run;
    std::function<void()> prepare;
    int batch = 1;
};

// Runs `warm_up` unmeasured rounds and then `rounds` measured ones; in each round every contender
// runs once, starting one further along the list each round so that none always follows the
// same neighbour. Returns each contender's median in milliseconds, by name.
std::map<std::string, double> interleaved_medians(const std::vector<Contender>& contenders, int rounds,
                                                  int warm_up = 1);

// `text` as a positive decimal number, or `fallback` when it is none (or null).
int positive_number(const char* text, int fallback);

// The rounds to run: the first argument when it is a positive number, else `fallback`.
int rounds_from_arguments(int argc, char** argv, int fallback);

// Prints a line to stderr, for the programs' usage and failure notes.
void complain(const std::string& line);

// Prints one "name value" line, the form scripts/bench reads.
void print_figure(const std::string& name, double value);

// Prints each contender's median as "<prefix><name>_ms <milliseconds>".
void print_medians(const std::string& prefix, const std::map<std::string, double>& medians);

}  // namespace vkf::bench
