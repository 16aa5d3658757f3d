// The group's flush while a reply is awaited: it runs once its moment comes, on one thread for
// every request, never when called off first, hands its failure back, and leaves every signal to
// the thread that watches for a stop.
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
    vkf::FlushInBackground flush([&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        signal_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        ++runs;
    });
    // One thread for every request: each start runs the work once more.
    for (int request = 1; request <= 3; ++request) {
        flush.start(10ms);
        // The caller, meanwhile, waits for a reply; the work is done by the time it returns.
        for (int i = 0; i < 500 && runs < request; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        flush.finish();
        EXPECT_EQ(runs, request);
    }
    EXPECT_TRUE(signal_blocked);
    // The caller's own mask is as it was.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

TEST(FlushInBackground, CalledOffBeforeItsMomentItNeverRuns) {
    std::atomic<int> runs{0};
    {
        vkf::FlushInBackground flush([&] { ++runs; });
        flush.start(1h);
        flush.finish();
        flush.start(1h);
        flush.call_off();
    }
    {
        vkf::FlushInBackground dropped([&] { ++runs; });
        dropped.start(1h);
    }
    {
        const vkf::FlushInBackground never_started([&] { ++runs; });
    }
    EXPECT_EQ(runs, 0);
}

TEST(FlushInBackground, AFailureComesBackFromFinish) {
    std::atomic<int> began{0};
    vkf::FlushInBackground flush([&] {
        ++began;
        throw std::runtime_error("Stream write error");
    });
    // Called off once it has run, the failure goes with it.
    flush.start(0ms);
    for (int i = 0; i < 500 && began < 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    flush.call_off();
    EXPECT_NO_THROW(flush.finish());
    flush.start(0ms);
    for (int i = 0; i < 500 && began < 2; ++i) {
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
