// The group's flush while a reply is awaited: it runs once its moment comes, never when called off
// first, hands its failure back, and leaves every signal to the thread that watches for a stop.
#include "collect/flush_in_background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <pthread.h>

namespace {

using namespace std::chrono_literals;

TEST(FlushInBackground, RunsOnceItsMomentComesWhileTheCallerIsBusy) {
    std::atomic<int> runs{0};
    std::atomic<bool> signal_blocked{false};
    vkf::FlushInBackground flush(10ms, [&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        signal_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        ++runs;
    });
    // The caller, meanwhile, waits for a reply; the work is done by the time it returns.
    for (int i = 0; i < 500 && runs == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    flush.finish();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(signal_blocked);
    // The caller's own mask is as it was.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

TEST(FlushInBackground, CalledOffBeforeItsMomentItNeverRuns) {
    std::atomic<int> runs{0};
    {
        vkf::FlushInBackground flush(1h, [&] { ++runs; });
        flush.finish();
    }
    {
        const vkf::FlushInBackground dropped(1h, [&] { ++runs; });
    }
    EXPECT_EQ(runs, 0);
}

TEST(FlushInBackground, AFailureComesBackFromFinish) {
    std::atomic<bool> began{false};
    vkf::FlushInBackground flush(0ms, [&] {
        began = true;
        throw std::runtime_error("Stream write error");
    });
    for (int i = 0; i < 500 && !began; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_THROW(
        {
            try {
                flush.finish();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Stream write error");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
