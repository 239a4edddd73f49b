#pragma once
// Helpers for tests that run the fake agent (fake-ruvo). Link `velmo_fake_ruvo_support`.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmo::testing {

// Path of the built fake-ruvo program.
std::filesystem::path fake_ruvo_program();

// Writes `<dir>/<name>.scenario.json` and an executable wrapper `<dir>/<name>` that runs the
// fake with that scenario, and returns the wrapper's path. When the scenario has no "log",
// it logs to `<dir>/<name>.log.jsonl`. Throws std::runtime_error on a file error.
std::filesystem::path install_fake_ruvo(const std::filesystem::path& dir,
                                        const nlohmann::json& scenario,
                                        const std::string& name = "ruvo");

// The log lines the fake wrote next to a wrapper made by install_fake_ruvo (one per call).
std::vector<nlohmann::json> read_fake_ruvo_log(const std::filesystem::path& wrapper);

}  // namespace velmo::testing
