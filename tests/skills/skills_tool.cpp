// A test-only program that runs one skill import or rollback in a process of its own, so tests
// can end it at a named step (a crash) or run two at once against one skills folder.
//
//   skills_tool import|rollback|install-builtin <request JSON>
//   skills_tool prepare-brivo -
//
// VELMO_SKILLS_TOOL_CRASH_AT=<step>: the process kills itself (SIGKILL, no clean-up of any kind)
// the first time the operation passes that step.
// VELMO_SKILLS_TOOL_PAUSE_AT=<step> with VELMO_SKILLS_TOOL_GATE=<folder>: the first time the
// operation passes that step it creates <folder>/<pid>.reached and waits until <folder>/go
// exists, so a test can line two processes up at the same step.
//
// The reply's compact JSON goes to stdout (exit 0), a failure text to stderr (exit 1).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "contract/json.hpp"
#include "platform/environment.hpp"
#include "platform/filesystem.hpp"
#include "ruvo/discovery.hpp"
#include "skills/skills.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmo;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void arm_steps() {
    if (std::string crash = env_text("VELMO_SKILLS_TOOL_CRASH_AT"); !crash.empty())
        platform::fault_seam::on_step(crash, [] { ::kill(::getpid(), SIGKILL); });
    std::string pause = env_text("VELMO_SKILLS_TOOL_PAUSE_AT");
    fs::path gate = env_text("VELMO_SKILLS_TOOL_GATE");
    if (pause.empty() || gate.empty()) return;
    platform::fault_seam::on_step(pause, [gate, paused = false]() mutable {
        if (paused) return;
        paused = true;
        std::ofstream(gate / (std::to_string(::getpid()) + ".reached")).put('\n');
        while (!fs::exists(gate / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

template <class Request, class Work>
int run(std::string_view json, Work work) {
    auto request = contract::read_json_text<Request>(json);
    if (!request) {
        std::cerr << request.error() << '\n';
        return 2;
    }
    ruvo::RuvoSystem system{platform::Environment::from_process()};
    auto reply = work(system, *request);
    if (!reply) {
        std::cerr << reply.error();
        return 1;
    }
    std::cout << contract::to_compact_json(*reply);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: skills_tool import|rollback|install-builtin|prepare-brivo <request>\n";
        return 2;
    }
    arm_steps();
    const std::string_view command = argv[1];
    if (command == "import")
        return run<skills::ImportSkillsRequest>(argv[2], skills::import_skill_selection);
    if (command == "rollback")
        return run<skills::RollbackRuvoSkillRequest>(argv[2], skills::rollback_skill);
    if (command == "install-builtin")
        return run<skills::InstallBuiltinDevelopmentSkillRequest>(
            argv[2], [](const ruvo::RuvoSystem& system, const auto& request) {
                return skills::install_builtin_development_skill_work(
                    system, request, skills::development_quality_content());
            });
    if (command == "prepare-brivo") {
        auto reply = skills::prepare_builtin_brivo_pack(platform::Environment::from_process());
        if (!reply) {
            std::cerr << reply.error();
            return 1;
        }
        std::cout << contract::to_compact_json(*reply);
        return 0;
    }
    std::cerr << "unknown command " << command << '\n';
    return 2;
}
