/*
 * Exercises BlockingPool through submit, thread_count, wait_for_thread_count_at_most and shutdown,
 * checking growth, the thread cap, idle shrinking, survival after a throwing job, and shutdown.
 * Each test synchronises with latches, or a mutex with a condition variable, so the outcome rests
 * on what the pool does rather than on timing. submit's result is checked as success, and after
 * shutdown its error text is compared.
 */
#include "background/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>

namespace velmo {
namespace {

TEST(BlockingPool, GrowsSoThatManyBlockedJobsRunAtOnce) {
    BlockingPool pool;
    constexpr int JOBS = 40;
    // Every job waits until all of them have started: a pool that does not grow never finishes.
    std::latch all_running(JOBS);
    // all_done lets the test wait for every job, since the pool is not shut down here before the
    // checks.
    std::latch all_done(JOBS);
    for (int i = 0; i < JOBS; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            // arrive_and_wait returns only once all 40 jobs have arrived, so all 40 must be on
            // their own threads at the same moment.
            all_running.arrive_and_wait();
            all_done.count_down();
        }));
    }
    all_done.wait();
    // Forty jobs blocked at once need at least forty threads; the check allows more.
    EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(JOBS));
}

TEST(BlockingPool, QueuesPastTheCapWithoutBlockingTheCaller) {
    // The long idle timeout keeps both threads alive for the whole test, so thread_count cannot
    // drop below the cap mid-check.
    BlockingPool pool({.max_threads = 2, .idle_timeout = std::chrono::milliseconds(60'000)});
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most_running = 0;
    std::latch gate(1);
    std::latch done(6);
    for (int i = 0; i < 6; ++i) {
        // submit() returns while both threads are held at the gate.
        ASSERT_TRUE(pool.submit([&] {
            {
                std::lock_guard lock(mutex);
                // The peak of concurrently running jobs is tracked under the mutex, so each job
                // sees the count its own increment made.
                most_running = std::max(most_running, ++running);
            }
            changed.notify_all();
            gate.wait();
            {
                std::lock_guard lock(mutex);
                --running;
            }
            done.count_down();
        }));
    }
    {
        std::unique_lock lock(mutex);
        // Once two jobs are inside, the other four can only be queued, which makes the thread
        // count at this point exactly the cap.
        changed.wait(lock, [&] { return running == 2; });
    }
    EXPECT_EQ(pool.thread_count(), 2u);
    gate.count_down();
    done.wait();
    // A peak of 2 shows the four queued jobs started only as the same two threads freed up.
    EXPECT_EQ(most_running, 2);
}

TEST(BlockingPool, IdleThreadsExitAndNewWorkStartsAThreadAgain) {
    // A 1 ms idle timeout lets the lone thread exit almost as soon as its job ends.
    BlockingPool pool({.max_threads = 8, .idle_timeout = std::chrono::milliseconds(1)});
    std::latch first(1);
    ASSERT_TRUE(pool.submit([&] { first.count_down(); }));
    first.wait();
    // Blocking until the count reaches zero makes the next check deterministic.
    pool.wait_for_thread_count_at_most(0);
    EXPECT_EQ(pool.thread_count(), 0u);

    std::latch second(1);
    ASSERT_TRUE(pool.submit([&] { second.count_down(); }));
    second.wait();
}

TEST(BlockingPool, AThrowingJobLeavesThePoolWorking) {
    BlockingPool pool({.max_threads = 1});
    // With a cap of one thread, the next job can finish only if the pool keeps working after the
    // exception.
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
    std::latch done(1);
    ASSERT_TRUE(pool.submit([&] { done.count_down(); }));
    done.wait();
}

TEST(BlockingPool, ShutdownFinishesQueuedJobsThenRefusesNewOnes) {
    BlockingPool pool({.max_threads = 1});
    std::latch gate(1);
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.submit([&] {
        gate.wait();
        ++ran;
    }));
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    // The gate opens just before shutdown, so the second job may still be queued; ran reaching 2
    // shows shutdown ran it before returning.
    gate.count_down();
    pool.shutdown();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(pool.thread_count(), 0u);

    auto refused = pool.submit([] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "o conjunto de tarefas em segundo plano foi encerrado");
}

}  // namespace
}  // namespace velmo
