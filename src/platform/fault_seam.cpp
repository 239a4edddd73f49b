// The test-only fault seam of the file layer: armed failures per named operation and hooks at
// named steps. Compiled only into builds with VELMO_TEST_HOOKS.
#include <map>
#include <mutex>
#include <string>

#include "platform/filesystem.hpp"

#if VELMO_TEST_HOOKS

namespace velmo::platform::fault_seam {

namespace {

struct Armed {
    int remaining = 0;  // calls still to pass before the failing one
    int err = 0;
};

struct Seam {
    std::mutex mutex;
    std::map<std::string, Armed, std::less<>> failures;
    std::map<std::string, std::function<void()>, std::less<>> hooks;
};

Seam& seam() {
    static Seam instance;
    return instance;
}

}  // namespace

void fail_nth(std::string_view operation, int nth, int err) {
    std::lock_guard lock(seam().mutex);
    seam().failures[std::string(operation)] = Armed{nth - 1, err};
}

void on_step(std::string_view step, std::function<void()> hook) {
    std::lock_guard lock(seam().mutex);
    seam().hooks[std::string(step)] = std::move(hook);
}

void reset() {
    std::lock_guard lock(seam().mutex);
    seam().failures.clear();
    seam().hooks.clear();
}

int take_failure(std::string_view operation) {
    std::lock_guard lock(seam().mutex);
    auto found = seam().failures.find(operation);
    if (found == seam().failures.end()) return 0;
    if (found->second.remaining > 0) {
        --found->second.remaining;
        return 0;
    }
    int err = found->second.err;
    seam().failures.erase(found);
    return err;
}

void run_step(std::string_view step) {
    std::function<void()> hook;
    {
        std::lock_guard lock(seam().mutex);
        auto found = seam().hooks.find(step);
        if (found == seam().hooks.end()) return;
        hook = found->second;
    }
    hook();
}

}  // namespace velmo::platform::fault_seam

#endif
