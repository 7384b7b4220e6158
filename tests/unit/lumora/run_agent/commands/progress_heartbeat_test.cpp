/*
 * Checks the helper that runs work on a thread of its own and calls a beat for each time slice in
 * which the work is still running. It returns only after the work has ended, and passes on an
 * exception the work throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lumora/run_agent/commands/progress_heartbeat.hpp"

namespace {

using lumora::run_agent::commands::run_with_progress_heartbeat;
using namespace std::chrono_literals;

TEST(ProgressHeartbeat, WorkThatEndsWithinOneSliceGetsNoBeat) {
    int beats = 0;
    bool worked = false;
    run_with_progress_heartbeat([&] { worked = true; }, [&] { ++beats; }, 5s);
    EXPECT_TRUE(worked);
    EXPECT_EQ(beats, 0);
}

TEST(ProgressHeartbeat, BeatsOncePerSliceWhileTheWorkRunsAndReturnsWhenItEnds) {
    // The work ends only after it has seen two beats, so exactly two slices found it still running.
    std::mutex mutex;
    std::condition_variable changed;
    int beats = 0;
    std::thread::id work_thread;
    run_with_progress_heartbeat(
        [&] {
            work_thread = std::this_thread::get_id();
            std::unique_lock lock(mutex);
            // Waiting releases the mutex, so the beat can lock it and count. The 300 ms slice
            // leaves the work time to wake and end before a third beat is due.
            changed.wait(lock, [&] { return beats == 2; });
        },
        [&] {
            std::lock_guard lock(mutex);
            ++beats;
            changed.notify_all();
        },
        300ms);
    EXPECT_EQ(beats, 2);
    EXPECT_NE(work_thread, std::this_thread::get_id());
}

TEST(ProgressHeartbeat, AFailureThatEscapesTheWorkIsRaisedAfterItsThreadEnded) {
    std::atomic<bool> finished{false};
    // The work outlasts several 10 ms slices before it throws. Its exception has to be carried
    // over to the calling thread, since one that escapes a std::thread ends the program.
    EXPECT_THROW(run_with_progress_heartbeat(
                     [&] {
                         std::this_thread::sleep_for(50ms);
                         finished = true;
                         throw std::runtime_error("boom");
                     },
                     [] {}, 10ms),
                 std::runtime_error);
    EXPECT_TRUE(finished);
}

}  // namespace
