#pragma once
// A temporary world for agent-runtime tests: folders, an environment snapshot whose PATH holds
// the fake agent, a recording emitter and helpers to wait for events.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_ruvo_support.hpp"
#include "lib/event_emitter.hpp"
#include "platform/environment.hpp"
#include "ruvo/discovery.hpp"

namespace velmo::ruvo::testing {

namespace fs = std::filesystem;
using nlohmann::json;

struct Event {
    std::string name;
    json payload;
};

class RuvoTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The environment: PATH = <bin>:/usr/bin:/bin, HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR under
    // the temporary root, plus `extra`.
    platform::Environment environment(const platform::Environment::Map& extra = {}) const;
    RuvoSystem system(const platform::Environment::Map& extra = {}) const;

    // Installs the fake agent as <bin>/ruvo (on PATH) with `scenario`.
    fs::path install_agent(const json& scenario) {
        return velmo::testing::install_fake_ruvo(bin_, scenario);
    }

    std::vector<Event> events() const;
    std::vector<Event> events_named(std::string_view name) const;
    // Waits (up to a generous bound) until `pred` holds over the events recorded so far; returns
    // whether it did. The bound only keeps a broken build from hanging; nothing is timed.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::seconds bound = std::chrono::seconds(120)) const;
    bool wait_for_status(std::uint64_t generation, std::string_view status) const;

    fs::path root_;
    fs::path bin_;
    fs::path project_;
    RecordingEventEmitter emitter_;
};

// Whether `pid` still runs (a zombie counts as gone).
bool pid_running(int pid);

}  // namespace velmo::ruvo::testing
