// The area locks, each declared in its own area's header: six distinct process-wide locks that
// start usable, and two areas' jobs that run at the same time.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <vector>

#include "auto_router/auto_router.hpp"
#include "background/blocking_pool.hpp"
#include "background/run_blocking.hpp"
#include "browser/browser.hpp"
#include "mcp/mcp.hpp"
#include "pipelines/pipelines.hpp"
#include "skills/skills.hpp"

namespace velmo {
namespace {

using TextResult = std::expected<std::string, std::string>;

TEST(RunBlockingLocked, JobsOfTwoAreasOverlap) {
    BlockingPool pool;
    // Each job waits, inside its own area lock, for the other to be inside its lock too; if the
    // two areas were serialised this would never finish.
    std::latch both_inside(2);
    std::latch done(2);
    for (PoisonMutex* lock : {&MCP_TASK_LOCK, &SKILLS_TASK_LOCK}) {
        ASSERT_TRUE(pool.submit([&, lock] {
            (void)run_blocking_locked(*lock, [&]() -> TextResult {
                both_inside.arrive_and_wait();
                return "";
            });
            done.count_down();
        }));
    }
    done.wait();
}

TEST(AreaLocks, SixDistinctLocksStartUsable) {
    PoisonMutex* locks[] = {&MCP_TASK_LOCK,
                            &SKILLS_TASK_LOCK,
                            &PIPELINES_TASK_LOCK,
                            &AUTO_ROUTER_KEY_LOCK,
                            &AUTO_ROUTER_BENCHMARKS_LOCK,
                            &MANAGED_BROWSER_LOCK};
    // Holding all six at once also shows they are six different mutexes.
    std::vector<PoisonMutex::Guard> held;
    for (PoisonMutex* lock : locks) {
        auto guard = lock->lock();
        ASSERT_TRUE(guard.has_value());
        held.push_back(std::move(*guard));
    }
}

}  // namespace
}  // namespace velmo
