// A Builder world for tests: a private data folder, a project folder, the fake agent, a PATH
// holding only the pinned Node.js 22 (or a stand-in `node`), a manual clock at the real wall
// time (journal liveness compares it with real process start times) and an AppContext.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_ruvo_support.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "parallel/runner.hpp"
#include "platform/clock.hpp"

namespace velmo::parallel::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Waits (bounded, generously) until `ready` holds; a test that needs it asserts the result.
inline bool eventually(const std::function<bool()>& ready) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         std::chrono::steady_clock::now() < until;) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

inline std::string host_source(const std::string& name) {
    return read_file(fs::path(VELMO_BUILDER_TEST_HOSTS) / name);
}

class BuilderWorld {
  public:
    BuilderWorld() {
        std::string pattern = (fs::temp_directory_path() / "velmo-builder-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        project = root / "project";
        fs::create_directories(project);
        agent = velmo::testing::install_fake_ruvo(root / "agent", nlohmann::json::object());
        set_path(fs::path(VELMO_NODE22).parent_path().string());
    }
    ~BuilderWorld() {
        pool.shutdown();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    BuilderWorld(const BuilderWorld&) = delete;
    BuilderWorld& operator=(const BuilderWorld&) = delete;

    // Only `path` is searched for programs (the fake agent is named by its full path).
    void set_path(const std::string& path) {
        environment = platform::Environment(
            platform::Environment::Map{{"HOME", (root / "home").string()},
                                       {"XDG_DATA_HOME", (root / "data").string()},
                                       {"PATH", path}});
    }
    void set_variable(const std::string& name, const std::string& value) {
        auto vars = environment.vars();
        vars[name] = value;
        environment = platform::Environment(std::move(vars));
    }

    // A stand-in `node` (a shell script) in its own folder, which becomes the whole PATH; each
    // start appends a line to `<folder>/starts`.
    fs::path stand_in_node(const std::string& body) {
        const fs::path dir = root / "stand-in";
        write_file(dir / "node",
                   "#!/bin/sh\necho start >> '" + (dir / "starts").string() + "'\n" + body + "\n");
        fs::permissions(dir / "node", fs::perms::owner_all);
        set_path(dir.string());
        return dir;
    }

    fs::path data_dir() const { return root / "data" / "app.velmo.desktop"; }
    fs::path host_dir() const { return data_dir() / std::string(HOST_FOLDER); }

    BuilderRound round(const std::string& goal_id, std::uint64_t requested_at) const {
        return BuilderRound{host_dir(), *builder_round_id(goal_id, requested_at), goal_id,
                            requested_at};
    }

    // A request for `goal_id`/`requested_at` in the project folder with the fake agent.
    Value request(const std::string& goal_id = "g1", std::uint64_t requested_at = 5) const {
        return Value{{"goalId", goal_id},
                     {"requestedAt", requested_at},
                     {"binary", agent.string()},
                     {"cwd", project.string()},
                     {"taskIds", Value::array({"t1", "t2"})}};
    }

    // The host entry replaced by the test host `name` (tests/parallel/hosts).
    std::vector<HostScript> scripts_with_host(const std::string& name) {
        host_bytes = host_source(name);
        return {HostScript{HOST_ENTRY, host_bytes}};
    }

    fs::path root;
    fs::path project;
    fs::path agent;
    std::string host_bytes;
    platform::Environment environment;
    platform::ManualClock clock{platform::system_clock().wall_now_millis()};
    BlockingPool pool;
    RecordingEventEmitter events;
    AppContext app{pool, events, environment, clock};
    ParallelRunnerState state;
};

}  // namespace velmo::parallel::testing
