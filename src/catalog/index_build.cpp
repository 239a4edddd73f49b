// The job that carries an unfinished message index build forward, step by step.
#include "catalog/index_build.hpp"

#include <cstdio>

#include "background/run_blocking.hpp"
#include "catalog/catalog.hpp"
#include "catalog/message_index.hpp"

namespace velmo::catalog {

MessageIndexBuilder::MessageIndexBuilder(IndexBuildOptions options)
    : options_(std::move(options)) {}

void MessageIndexBuilder::attach(Submit submit, const CatalogState& state) {
    {
        std::lock_guard lock(mutex_);
        submit_ = std::move(submit);
    }
    request(state);
}

void MessageIndexBuilder::request(const CatalogState& state) {
    Submit submit;
    {
        std::lock_guard lock(mutex_);
        if (!submit_ || stopping_) return;
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
        again_ = false;
        submit = submit_;
    }
    auto self = shared_from_this();
    if (!submit([self, state] { self->run(state); })) {
        std::lock_guard lock(mutex_);
        running_ = false;
        last_error_ = "the index build could not be queued";
        changed_.notify_all();
    }
}

void MessageIndexBuilder::stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !running_; });
}

void MessageIndexBuilder::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_; });
}

std::string MessageIndexBuilder::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

IndexBuildFigures MessageIndexBuilder::figures() const {
    std::lock_guard lock(mutex_);
    return figures_;
}

void MessageIndexBuilder::pause(std::chrono::steady_clock::duration held) {
    if (options_.between_steps) {
        options_.between_steps(held);
        return;
    }
    // Long enough for the writers that queued behind the step to take the lock first.
    const auto wait =
        std::max<std::chrono::steady_clock::duration>(held, std::chrono::milliseconds(1));
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return stopping_; });
}

void MessageIndexBuilder::run(const CatalogState& state) {
    std::string failure;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        std::chrono::steady_clock::duration held{};
        auto finished = run_blocking([&]() -> Result<bool> {
            return run_catalog_operation(state, [&]() -> Result<bool> {
                const auto start = std::chrono::steady_clock::now();
                auto db = open_catalog_connection(state);
                if (!db) return std::unexpected(db.error());
                auto step = continue_message_index_build(*db, options_.rows_per_step);
                held = std::chrono::steady_clock::now() - start;
                return step;
            });
        });
        {
            std::lock_guard lock(mutex_);
            ++figures_.steps;
            figures_.total_held += held;
            figures_.longest_step = std::max(figures_.longest_step, held);
            if (!finished) {
                failure = finished.error();
                last_error_ = failure;
                break;
            }
            if (*finished) {
                // A request that came in meanwhile may have left a new build (a restore).
                if (!again_ || stopping_) break;
                again_ = false;
                continue;
            }
        }
        pause(held);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "message index build stopped: %s\n", failure.c_str());
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
}

}  // namespace velmo::catalog
