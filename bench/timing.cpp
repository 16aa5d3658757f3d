/*
 * Measures contenders against each other and prints the results. interleaved_medians collects one
 * sample per contender and measured round, median reduces them, and print_medians writes them out
 * in name order, as the map keeps them.
 */
#include "bench/timing.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string_view>

namespace vkf::bench {

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double median(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    // Sorts its own copy, so the caller's samples keep their order.
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    // For 1, 2, 4, 10 the middle index is 2, giving (2 + 4) / 2 = 3.
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

std::map<std::string, double> interleaved_medians(const std::vector<Contender>& contenders, int rounds,
                                                  int warm_up) {
    std::vector<std::vector<double>> samples(contenders.size());
    const std::size_t count = contenders.size();
    // Rounds below zero are the warm-up: they run in full but leave no sample.
    for (int round = -warm_up; round < rounds; ++round) {
        // Adding warm_up keeps the number from being negative. With three contenders and one
        // warm-up, rounds -1, 0, 1 start at 0, 1, 2. The max avoids dividing by zero on an empty
        // list.
        const auto first = static_cast<std::size_t>(round + warm_up) % std::max<std::size_t>(count, 1);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t index = (first + k) % count;
            const Contender& contender = contenders[index];
            if (contender.prepare) {
                contender.prepare();
            }
            const auto start = Clock::now();
            for (int i = 0; i < contender.batch; ++i) {
                contender.run();
            }
            // The batch is a divisor, so it must be at least 1.
            const double took = elapsed_ms(start) / contender.batch;
            if (round >= 0) {
                samples[index].push_back(took);
            }
        }
    }
    std::map<std::string, double> medians;
    for (std::size_t index = 0; index < count; ++index) {
        // Names must differ, or a later contender replaces an earlier one's figure.
        medians[contenders[index].name] = median(samples[index]);
    }
    return medians;
}

int positive_number(const char* text, int fallback) {
    if (text == nullptr) {
        return fallback;
    }
    const std::string_view digits(text);
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole text must be used up: "12x" stops early and gives the fallback, as do an empty
    // text, zero, a negative number and one too large for int.
    return error == std::errc{} && end == digits.data() + digits.size() && number > 0 ? number : fallback;
}

int rounds_from_arguments(int argc, char** argv, int fallback) {
    return positive_number(argc > 1 ? argv[1] : nullptr, fallback);
}

void complain(const std::string& line) {
    std::cerr << line << '\n';
}

void print_figure(const std::string& name, double value) {
    std::cout << name << ' ' << value << std::endl;  // flushed: a reader may wait for it
}

void print_medians(const std::string& prefix, const std::map<std::string, double>& medians) {
    for (const auto& [name, ms] : medians) {
        print_figure(prefix + name + "_ms", ms);
    }
}

}  // namespace vkf::bench
