// Fixtures of the MCP tests: the skill tests' temporary tree and fake agent (whose
// configuration folder is the user scope), plus small readers of what a test left on disk.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "mcp/mcp.hpp"
#include "skill_tree.hpp"

namespace velmo::mcp::testing {

namespace fs = std::filesystem;

using skills::testing::FakeAgent;
using skills::testing::snapshot;
using SkillTreeBase = skills::testing::SkillTree;

// A fresh temporary tree with a project folder "project" and the fake agent.
struct McpTree {
    McpTree() { tree.folder("project"); }
    SkillTreeBase tree;
    FakeAgent agent{tree};
    fs::path project() const { return tree / "project"; }
    fs::path user_file() const { return agent.config_dir / "mcp.json"; }
    fs::path project_file() const { return project() / ".ruvo" / "mcp.json"; }

    SaveMcpServerRequest save(std::string name, std::string scope = "project") const {
        SaveMcpServerRequest r;
        r.binary = agent.binary;
        r.scope = std::move(scope);
        r.projectPath = project().string();
        r.name = std::move(name);
        r.transport = "stdio";
        r.command = "node";
        return r;
    }
    McpServerActionRequest action(std::string name, std::optional<bool> enabled,
                                  std::string scope = "project") const {
        return McpServerActionRequest{agent.binary, std::move(scope), project().string(),
                                      std::move(name), enabled};
    }
};

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline mode_t permission_bits(const fs::path& p) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Names in `dir` that look like a leftover temporary file or lock folder.
inline std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp") || name.ends_with(".lock")) out.push_back(name);
    }
    return out;
}

}  // namespace velmo::mcp::testing
