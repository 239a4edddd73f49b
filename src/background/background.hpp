#pragma once
// Public interface of the background area: the blocking pool, the work helpers, PoisonMutex (each
// area keeps its own lock in its header).

#include "background/blocking_pool.hpp"
#include "background/poison_mutex.hpp"
#include "background/run_blocking.hpp"
