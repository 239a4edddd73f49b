#include "background/blocking_pool.hpp"

#include <system_error>
#include <utility>

#include "text/system_error.hpp"

namespace velmo {

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(options) {
    if (options_.max_threads == 0) options_.max_threads = 1;
}

BlockingPool::~BlockingPool() {
    shutdown();
}

std::expected<void, std::string> BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        return std::unexpected(std::string("o conjunto de tarefas em segundo plano foi encerrado"));
    }
    queue_.push_back(std::move(job));
    // Idle threads only leave `idle_` once they wake, so compare against what is already queued.
    if (queue_.size() <= idle_ || threads_.size() >= options_.max_threads) {
        work_ready_.notify_one();
        return {};
    }
    try {
        // Created under the lock: the new thread waits for its own entry before touching the queue.
        std::thread thread(&BlockingPool::worker_loop, this);
        auto id = thread.get_id();
        threads_.emplace(id, std::move(thread));
    } catch (const std::system_error& error) {
        if (threads_.empty()) {
            queue_.pop_back();
            return std::unexpected(std::string("não foi possível criar uma thread: ") +
                                   text::system_error_text(error.code()));
        }
        // Busy threads will take the job when they are done.
        work_ready_.notify_one();
    }
    return {};
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
    thread_exited_.wait(lock, [this] { return threads_.empty(); });
    std::vector<std::thread> finished = std::move(finished_);
    finished_.clear();
    lock.unlock();
    for (auto& thread : finished) thread.join();
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t BlockingPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void BlockingPool::wait_for_thread_count_at_most(std::size_t count) const {
    std::unique_lock lock(mutex_);
    thread_exited_.wait(lock, [&] { return threads_.size() <= count; });
}

void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> finished = std::move(finished_);
    finished_.clear();
    lock.unlock();
    // These threads have left the pool and only return from their entry function.
    for (auto& thread : finished) thread.join();
    lock.lock();
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            join_finished(lock);
            lock.unlock();
            try {
                job();
            } catch (...) {
                // Jobs answer their own failures; a stray exception must not end the thread.
            }
            job = nullptr;
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        bool has_work = work_ready_.wait_for(lock, options_.idle_timeout,
                                             [this] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!has_work) break;
    }
    auto self = threads_.find(std::this_thread::get_id());
    finished_.push_back(std::move(self->second));
    threads_.erase(self);
    thread_exited_.notify_all();
}

}  // namespace velmo
