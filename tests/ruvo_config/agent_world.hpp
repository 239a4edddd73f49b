#pragma once
// A temporary world for the configuration tests: the fake agent on PATH with a configuration
// store and folder of its own, and the environment snapshot that finds it.

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_ruvo_support.hpp"
#include "http_test_server.hpp"
#include "ruvo/discovery.hpp"

namespace velmo::ruvo::testing {

namespace fs = std::filesystem;
using nlohmann::json;

class AgentWorld {
  public:
    AgentWorld() {
        bin_ = dir_.path() / "bin";
        config_dir_ = dir_.path() / "agent-config";
        store_ = dir_.path() / "store.json";
        fs::create_directories(bin_);
        fs::create_directories(dir_.path() / "home");
    }

    // Installs the agent with `store` as its configuration and `extra` merged into the
    // scenario.
    fs::path install(const json& store, const json& extra = json::object()) {
        std::ofstream(store_) << store.dump();
        json scenario = {{"config", {{"dir", config_dir_.string()}, {"store", store_.string()}}}};
        scenario.merge_patch(extra);
        wrapper_ = velmo::testing::install_fake_ruvo(bin_, scenario);
        return wrapper_;
    }

    RuvoSystem system(const platform::Environment::Map& extra = {}) const {
        platform::Environment::Map vars = {{"PATH", bin_.string() + ":/usr/bin:/bin"},
                                           {"HOME", (dir_.path() / "home").string()},
                                           {"XDG_DATA_HOME", (dir_.path() / "data").string()}};
        for (const auto& [k, v] : extra) vars[k] = v;
        return RuvoSystem{platform::Environment(std::move(vars))};
    }

    json store() const {
        std::ifstream in(store_);
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }
    void set_store(const json& store) const { std::ofstream(store_) << store.dump(); }

    fs::path marker(std::string_view name) const { return config_dir_ / name; }
    // The agent calls other than version probes, as argument lists.
    std::vector<json> calls() const {
        std::vector<json> out;
        if (wrapper_.empty()) return out;
        for (auto& line : velmo::testing::read_fake_ruvo_log(wrapper_)) {
            if (line["args"] != json::array({"--version"})) out.push_back(line["args"]);
        }
        return out;
    }
    const fs::path& root() const { return dir_.path(); }

  private:
    velmo::testing::ScratchDir dir_;
    fs::path bin_, config_dir_, store_, wrapper_;
};

}  // namespace velmo::ruvo::testing
