#pragma once
// Public interface of the background area: the blocking pool, the work helpers, PoisonMutex and
// the area locks.

#include "background/area_locks.hpp"
#include "background/blocking_pool.hpp"
#include "background/poison_mutex.hpp"
#include "background/run_blocking.hpp"
