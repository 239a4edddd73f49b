// The job that carries an unfinished message index build forward, step by step.
#include "catalog/index_build.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "background/run_blocking.hpp"
#include "catalog/catalog.hpp"
#include "catalog/message_index.hpp"
#include "catalog/search_connection.hpp"

namespace velmo::catalog {

namespace {

// A step lost by a power cut is only done again: its commits need not wait for the disk. Nor
// does a step's commit copy the log into the file (the library's automatic checkpoint, which
// writes and syncs megabytes under the catalogue lock): the job checkpoints between steps.
constexpr std::string_view BUILD_PRAGMAS =
    "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;";
// Copies what the steps wrote to the log into the file, as far as no reader still needs it,
// without waiting for anyone.
constexpr std::string_view BUILD_CHECKPOINT = "PRAGMA wal_checkpoint(PASSIVE);";
// The pause between two steps.
constexpr auto STEP_PAUSE = std::chrono::milliseconds(2);
// Kept from a step's time for writing its transaction out.
constexpr auto COMMIT_ALLOWANCE = std::chrono::milliseconds(15);

// Replaces an index a search found damaged, in one transaction; an index being built is
// new already.
Result<void> replace_unless_building(Connection& db) {
    auto tx = Transaction::begin_write(db);
    if (!tx) return std::unexpected(tx.error());
    auto state = message_index_state(db);
    if (!state) return std::unexpected(state.error());
    if (*state == MessageIndexState::BUILDING) return tx->commit();
    auto done = replace_damaged_message_index(db);
    if (done) done = tx->commit();
    if (!done) {
        if (db.in_transaction()) (void)db.execute_batch("ROLLBACK");
        (void)reread_schema_after_rollback(db);
    }
    return done;
}

}  // namespace

MessageIndexBuilder::MessageIndexBuilder(IndexBuildOptions options)
    : options_(std::move(options)) {}

void MessageIndexBuilder::attach(Submit submit, const CatalogState& state) {
    {
        std::lock_guard lock(mutex_);
        submit_ = std::move(submit);
        check_pages_ = true;
        checking_pages_ = true;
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
        checking_pages_ = false;
        last_error_ = "the index build could not be queued";
        changed_.notify_all();
    }
}

void MessageIndexBuilder::repair(const CatalogState& state) {
    {
        std::lock_guard lock(mutex_);
        if (!submit_ || stopping_) return;
        repair_ = true;
    }
    request(state);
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

bool MessageIndexBuilder::checking_pages() const {
    std::lock_guard lock(mutex_);
    return checking_pages_;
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
    // A waiting operation is woken when the step lets go of the lock and takes it well within
    // this; a longer pause would only slow the build.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, STEP_PAUSE, [&] { return stopping_; });
}

void MessageIndexBuilder::run(const CatalogState& state) {
    std::string failure;
    // One connection for all the job's steps, reopened when a restore replaced the file: a
    // connection opened for each step would read the whole write-ahead log again every time,
    // or checkpoint all of it when closed, under the lock.
    SearchConnection kept;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        bool repair = false;
        bool check_pages = false;
        {
            std::lock_guard lock(mutex_);
            repair = std::exchange(repair_, false);
            check_pages = std::exchange(check_pages_, false);
        }
        std::chrono::steady_clock::duration held{};
        auto finished = run_blocking([&]() -> Result<bool> {
            return run_catalog_operation(state, [&]() -> Result<bool> {
                const auto start = std::chrono::steady_clock::now();
                auto db = kept.get(state.database_path);
                if (!db) return std::unexpected(std::string(OPEN_FAILED_PREFIX) + db.error());
                if (auto done = (*db)->execute_batch(BUILD_PRAGMAS); !done) {
                    return std::unexpected(std::string(PREPARE_FAILED_PREFIX) + done.error());
                }
                if (check_pages) {
                    // A damaged index found here is replaced, and built below.
                    auto damaged = check_message_index_pages(**db);
                    if (!damaged) return std::unexpected(damaged.error());
                    repair = repair || *damaged;
                }
                if (repair) {
                    if (auto done = replace_unless_building(**db); !done) {
                        return std::unexpected(done.error());
                    }
                }
                // The step's own time is what is left once the connection is ready.
                const auto spent = std::chrono::steady_clock::now() - start;
                auto step = continue_message_index_build(
                    **db, options_.rows_per_step,
                    std::max(options_.step_time - spent - COMMIT_ALLOWANCE,
                             std::chrono::steady_clock::duration(std::chrono::milliseconds(1))));
                // Once the index is whole again, the pages of the one it replaced are released.
                if (step && *step) {
                    if (auto freed = free_set_aside_index_pages(**db); !freed) {
                        step = std::unexpected(freed.error());
                    }
                }
                held = std::chrono::steady_clock::now() - start;
                return step;
            });
        });
        // Outside the catalogue lock, so saves never wait for the disk on the build's behalf;
        // under the read lock, which a restore takes before it replaces the file. A checkpoint
        // that cannot run now is only put off: the next one, or any later commit, catches up.
        std::chrono::steady_clock::duration read_held{};
        (void)run_blocking([&]() -> Result<void> {
            return run_catalog_read(state, [&]() -> Result<void> {
                const auto start = std::chrono::steady_clock::now();
                auto db = kept.get(state.database_path);
                if (!db) return std::unexpected(db.error());
                auto done = (*db)->execute_batch(BUILD_CHECKPOINT);
                read_held = std::chrono::steady_clock::now() - start;
                return done;
            });
        });
        {
            std::lock_guard lock(mutex_);
            if (check_pages) checking_pages_ = false;
            ++figures_.checkpoints;
            figures_.longest_read_hold = std::max(figures_.longest_read_hold, read_held);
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
