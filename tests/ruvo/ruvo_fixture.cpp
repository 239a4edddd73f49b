/*
 * Gives each test its own temporary directory tree, builds a process environment whose PATH, HOME
 * and XDG directories point into it, and reads back the emitter's recorded events with their
 * payloads parsed as JSON. SetUp creates the tree and TearDown deletes it, so environment() and
 * system() belong between the two. wait_for polls the events until a predicate holds or its time
 * bound passes.
 */
#include "ruvo_fixture.hpp"

#include <stdlib.h>

#include <thread>

#include "platform/process.hpp"

namespace velmo::ruvo::testing {

void RuvoTest::SetUp() {
    platform::ignore_sigpipe();
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/velmo-ruvo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // canonical resolves symlinks, so root_ holds the real absolute path.
    root_ = fs::canonical(tmpl);
    bin_ = root_ / "bin";
    project_ = root_ / "project";
    for (const auto& dir : {bin_, project_, root_ / "home", root_ / "data", root_ / "run"}) {
        fs::create_directories(dir);
    }
    fs::permissions(root_ / "run", fs::perms::owner_all);
}

void RuvoTest::TearDown() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

platform::Environment RuvoTest::environment(const platform::Environment::Map& extra) const {
    platform::Environment::Map vars = {
        {"PATH", bin_.string() + ":/usr/bin:/bin"},
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_RUNTIME_DIR", (root_ / "run").string()},
    };
    // Keys in extra replace the defaults of the same name.
    for (const auto& [k, v] : extra) vars[k] = v;
    return platform::Environment(std::move(vars));
}

RuvoSystem RuvoTest::system(const platform::Environment::Map& extra) const {
    return RuvoSystem{environment(extra)};
}

std::vector<Event> RuvoTest::events() const {
    std::vector<Event> out;
    for (const auto& e : emitter_.events()) {
        out.push_back({e.event, json::parse(e.payload_json)});
    }
    return out;
}

std::vector<Event> RuvoTest::events_named(std::string_view name) const {
    std::vector<Event> out;
    // events() returns a fresh vector, so moving its elements out is fine.
    for (auto& e : events()) {
        if (e.name == name) out.push_back(std::move(e));
    }
    return out;
}

bool RuvoTest::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                        std::chrono::seconds bound) const {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred(events())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This check after the deadline means the predicate runs at least once, even when bound is
    // zero.
    return pred(events());
}

bool RuvoTest::wait_for_status(std::uint64_t generation, std::string_view status) const {
    return wait_for([&](const std::vector<Event>& all) {
        for (const auto& e : all) {
            // Any matching event counts, wherever it sits in the list.
            if (e.name == "ruvo://status" && e.payload["runtimeGeneration"] == generation &&
                e.payload["status"] == status)
                return true;
        }
        return false;
    });
}

bool pid_running(int pid) {
    return platform::process_is_running(pid, std::nullopt);
}

}  // namespace velmo::ruvo::testing
