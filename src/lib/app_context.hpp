#pragma once
// The application handle that commands receive: the shared states by type, the event emitter,
// the environment snapshot, the clock, the worker pool and the command table.

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "background/blocking_pool.hpp"
#include "lib/command_table.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"

namespace velmo {

class AppContext {
  public:
    // Everything referenced must outlive the context. Built by start-up on the main thread.
    AppContext(BlockingPool& pool, EventEmitter& events, const platform::Environment& environment,
               const platform::Clock& clock);
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // Registers the one shared state of type S (DroppedFileGrants, CatalogState, ...). Returns
    // false and keeps the first one when a state of that type is already managed. Start-up,
    // main thread, before the first dispatch (internally locked all the same).
    template <class S>
    bool manage(std::shared_ptr<S> state) {
        std::unique_lock lock(states_mutex_);
        return states_.emplace(std::type_index(typeid(S)), std::move(state)).second;
    }

    // The managed state of type S (shared, never a copy), or nullptr when none is. Any thread.
    template <class S>
    std::shared_ptr<S> state() const {
        std::shared_lock lock(states_mutex_);
        auto found = states_.find(std::type_index(typeid(S)));
        if (found == states_.end()) return nullptr;
        return std::static_pointer_cast<S>(found->second);
    }

    BlockingPool& pool() noexcept { return pool_; }
    EventEmitter& events() noexcept { return events_; }
    const platform::Environment& environment() const noexcept { return environment_; }
    const platform::Clock& clock() const noexcept { return clock_; }
    CommandTable& commands() noexcept { return commands_; }
    const CommandTable& commands() const noexcept { return commands_; }

  private:
    BlockingPool& pool_;
    EventEmitter& events_;
    const platform::Environment& environment_;
    const platform::Clock& clock_;
    CommandTable commands_;
    mutable std::shared_mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velmo
