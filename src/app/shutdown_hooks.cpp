/*
 * Keeps the close path's named hooks under a mutex and runs them once, reporting each failure on
 * standard error without stopping the rest.
 */
#include <cstdio>
#include <exception>

#include "app/app.hpp"

namespace velmo::app {

void ShutdownHooks::add(std::string name, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_.emplace_back(std::move(name), std::move(hook));
}

void ShutdownHooks::run_all() {
    std::vector<std::pair<std::string, std::function<void()>>> hooks;
    {
        std::lock_guard lock(mutex_);
        if (ran_) return;
        ran_ = true;
        // Hooks run outside the lock, so one that calls add() cannot deadlock; anything added
        // after this point is never run.
        hooks.swap(hooks_);
    }
    for (auto& [name, hook] : hooks) {
        try {
            hook();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "shutdown step %s failed: %s\n", name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "shutdown step %s failed\n", name.c_str());
        }
    }
}

ShutdownHooks& shutdown_hooks() {
    static ShutdownHooks hooks;
    return hooks;
}

}  // namespace velmo::app
