#pragma once
// The elastic blocking worker pool: every command's work runs here, never on the GTK main thread.
// Threads are created on demand (long installs and Builder rounds must not starve short commands)
// up to a generous cap, and a thread that stays idle for a while exits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmo {

struct BlockingPoolOptions {
    // Most threads alive at once; past it, jobs wait in the queue for a free thread.
    std::size_t max_threads = 512;
    // How long a thread without work waits before it exits.
    std::chrono::milliseconds idle_timeout{15'000};
};

class BlockingPool {
  public:
    explicit BlockingPool(BlockingPoolOptions options = {});
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Same as shutdown().
    ~BlockingPool();

    // Queues a job and wakes or starts a thread for it; never waits for a job. Fails (and drops
    // the job) after shutdown, or when no thread exists and none can be started. An exception
    // escaping a job is swallowed so the thread survives; jobs report their own failures. Any
    // thread.
    std::expected<void, std::string> submit(std::function<void()> job);

    // Stops taking jobs, lets the queued and running ones finish and joins every thread. Must not
    // be called from a pool thread.
    void shutdown();

    // Threads alive now, and how many of them wait for work. Any thread.
    [[nodiscard]] std::size_t thread_count() const;
    [[nodiscard]] std::size_t idle_count() const;

    // Blocks until at most `count` threads are alive (idle threads exit after the idle timeout).
    void wait_for_thread_count_at_most(std::size_t count) const;

  private:
    void worker_loop();
    void join_finished(std::unique_lock<std::mutex>& lock);

    BlockingPoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    mutable std::condition_variable thread_exited_;
    std::deque<std::function<void()>> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> finished_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace velmo
