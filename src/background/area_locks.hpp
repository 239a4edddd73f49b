#pragma once
// The six process-wide area locks. Each guards no data: it only keeps two operations of one
// area from overlapping. Taken on pool threads through run_blocking_locked (the managed browser
// takes its own inside its work). Unlocked and unpoisoned at start; a poisoned one stays so.

#include "background/poison_mutex.hpp"

namespace velmo {

inline PoisonMutex MCP_TASK_LOCK;
inline PoisonMutex SKILLS_TASK_LOCK;
inline PoisonMutex PIPELINES_TASK_LOCK;
inline PoisonMutex AUTO_ROUTER_KEY_LOCK;
inline PoisonMutex AUTO_ROUTER_BENCHMARKS_LOCK;
inline PoisonMutex MANAGED_BROWSER_LOCK;

}  // namespace velmo
