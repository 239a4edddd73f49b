/*
 * The constructor only binds references to the pool, emitter, environment and clock.
 */
#include "lib/app_context.hpp"

namespace velmo {

AppContext::AppContext(BlockingPool& pool, EventEmitter& events,
                       const platform::Environment& environment, const platform::Clock& clock)
    : pool_(pool), events_(events), environment_(environment), clock_(clock) {}

}  // namespace velmo
