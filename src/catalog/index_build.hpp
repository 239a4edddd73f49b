// The background build of the message text index on a large catalogue.
//
// Start-up leaves a catalogue over the build limit with an empty index marked unfinished
// (see `ensure_message_index`). The builder then indexes its rows in bounded steps on a job
// queue the application supplies (its blocking pool), each step taking the catalogue lock
// only for its own short transaction, so saves and listings keep running in between. The
// process may end at any point: the marker stays and the build resumes at the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velmo::catalog {

struct CatalogState;

struct IndexBuildOptions {
    // Bounds of one step (one hold of the catalogue lock): at most this many rows, and about
    // this long, commit included. A save waits at most one step.
    std::int64_t rows_per_step = 1'000'000;
    std::chrono::steady_clock::duration step_time = std::chrono::milliseconds(50);
    // Runs between two steps, without the lock, given how long the last step held it. The
    // default pauses briefly, long enough for the operations that queued behind the step to
    // take the lock first: with nothing waiting, the build keeps the lock almost all the time.
    // Tests put their own writes here.
    std::function<void(std::chrono::steady_clock::duration held)> between_steps;
};

// Figures of the builder's jobs so far: its holds of the catalogue lock (its steps, which
// saves wait for) and of the read lock (its checkpoints, which listings wait for).
struct IndexBuildFigures {
    std::int64_t steps = 0;
    std::chrono::steady_clock::duration longest_step{};
    std::chrono::steady_clock::duration total_held{};
    std::int64_t checkpoints = 0;
    std::chrono::steady_clock::duration longest_read_hold{};
};

class MessageIndexBuilder : public std::enable_shared_from_this<MessageIndexBuilder> {
  public:
    // Queues a job; false when it could not be queued.
    using Submit = std::function<bool(std::function<void()>)>;

    explicit MessageIndexBuilder(IndexBuildOptions options = {});

    // Sets where jobs run and starts one (which ends after its first step when nothing is
    // pending). That first step reads every page of a complete index, which the start-up
    // check does not, and has a damaged one replaced and built again
    // (check_message_index_pages); a step that ends a build also releases the pages of an
    // index set aside (free_set_aside_index_pages). Start-up, once; any thread.
    void attach(Submit submit, const CatalogState& state);

    // Starts a job unless one is running (a running one takes another turn before it ends),
    // after anything that may leave an unfinished build (a restore). No-op before `attach` or
    // after `stop`. Any thread; takes no catalogue lock itself.
    void request(const CatalogState& state);

    // As `request`, for an index that a search found damaged: the job's first step replaces
    // it with an empty one to build (replace_damaged_message_index), unless a build is under
    // way already (a save replaced it first). Any thread; takes no catalogue lock itself.
    void repair(const CatalogState& state);

    // True from `attach` until that first step has checked the index's pages: meanwhile
    // searches take the plain scan, since an index damaged where the start-up check does not
    // read may answer a search wrongly without failing. Any thread.
    bool checking_pages() const;

    // No further step starts; waits for the running step to end. Any thread but a job's.
    void stop();

    // Waits until no job runs. Any thread but a job's.
    void wait_idle();

    // The failure text of the last job that failed (empty when none did); the job ends with
    // it and the marker stays, so the next start-up tries again. Any thread.
    std::string last_error() const;

    IndexBuildFigures figures() const;

  private:
    void run(const CatalogState& state);
    void pause(std::chrono::steady_clock::duration held);

    IndexBuildOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Submit submit_;
    bool running_ = false;
    bool again_ = false;
    bool stopping_ = false;
    bool repair_ = false;
    bool check_pages_ = false;  // the next step checks the pages
    bool checking_pages_ = false;
    std::string last_error_;
    IndexBuildFigures figures_;
};

}  // namespace velmo::catalog
