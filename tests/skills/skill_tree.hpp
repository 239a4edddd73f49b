// Fixture trees for the skill tests: files, sparse files, folders, links, dangling links, FIFOs
// and names of raw bytes under a fresh temporary folder, a snapshot of a tree for "nothing
// changed" checks, and the fake agent whose configuration folder is the user scope.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fake_ruvo_support.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "ruvo/discovery.hpp"

namespace velmo::skills::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed (never through a link) at the end.
// Paths given to the builders are relative to it and may hold any bytes but "/" separators.
class SkillTree {
  public:
    SkillTree() {
        std::string pattern = (fs::temp_directory_path() / "velmo-skills-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~SkillTree() { (void)platform::remove_tree(root_); }
    SkillTree(const SkillTree&) = delete;
    SkillTree& operator=(const SkillTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path operator/(const std::string& relative) const { return root_ / relative; }

    // Each builder makes the missing parent folders first.
    SkillTree& file(const std::string& relative, const std::string& bytes) {
        fs::path p = prepare(relative);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out) throw std::runtime_error("cannot write " + p.string());
        return *this;
    }
    // A file of `size` bytes that takes no disk space (ftruncate).
    SkillTree& sparse(const std::string& relative, std::uint64_t size) {
        fs::path p = prepare(relative);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
            throw std::runtime_error("cannot size " + p.string());
        ::close(fd);
        return *this;
    }
    SkillTree& folder(const std::string& relative) {
        fs::create_directories(root_ / relative);
        return *this;
    }
    // A symbolic link holding `target` as it is (relative targets resolve from its folder).
    SkillTree& link(const std::string& relative, const fs::path& target) {
        fs::create_symlink(target, prepare(relative));
        return *this;
    }
    SkillTree& dangling(const std::string& relative) {
        return link(relative, root_ / "no-such-item-anywhere");
    }
    SkillTree& fifo(const std::string& relative) {
        if (::mkfifo(prepare(relative).c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO");
        return *this;
    }
    // A skill folder with SKILL.md holding `skill_md`.
    SkillTree& skill(const std::string& relative, const std::string& skill_md) {
        return file(relative + "/SKILL.md", skill_md);
    }

  private:
    fs::path prepare(const std::string& relative) {
        fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        return p;
    }
    fs::path root_;
};

// Disarms the fault seam when made and when gone, so no armed failure or hook outlives its test.
struct FaultSeamGuard {
#if VELMO_TEST_HOOKS
    FaultSeamGuard() {
        platform::fault_seam::reset();
    }
    ~FaultSeamGuard() {
        platform::fault_seam::reset();
    }
#endif
};

// Runs `body` and returns its result, ending the test process when it has not finished within
// five seconds: a read blocked on a FIFO cannot be cancelled.
template <class F>
auto within_watchdog(F body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked";
        std::abort();
    }
    return done.get();
}

// One item of a snapshot: the path relative to the snapshot's root, its kind ("file", "folder",
// "link", "other") and, for a file its SHA-256, for a link its target.
struct SnapshotItem {
    std::string path;
    std::string kind;
    std::string content;
    bool operator==(const SnapshotItem&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const SnapshotItem& item) {
    return out << item.path << " [" << item.kind << "] " << item.content;
}

namespace detail {
inline void snapshot_into(const fs::path& dir, const std::string& prefix,
                          std::vector<SnapshotItem>& out) {
    auto fd = platform::open_dir_at(AT_FDCWD, dir.native(), false);
    if (!fd) throw std::runtime_error("cannot open " + dir.string());
    auto entries = platform::list_dir(fd->get(), true);
    if (!entries) throw std::runtime_error("cannot list " + dir.string());
    for (const auto& entry : *entries) {
        std::string rel = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        switch (entry.kind) {
            case platform::FileKind::FILE: {
                auto read = platform::read_regular_file_at(fd->get(), entry.name, 1u << 30);
                out.push_back({rel, "file", read ? platform::sha256_hex(read->bytes) : "?"});
                break;
            }
            case platform::FileKind::FOLDER:
                out.push_back({rel, "folder", ""});
                snapshot_into(dir / entry.name, rel, out);
                break;
            case platform::FileKind::SYMLINK:
                out.push_back({rel, "link", fs::read_symlink(dir / entry.name).string()});
                break;
            case platform::FileKind::OTHER:
                out.push_back({rel, "other", ""});
                break;
        }
    }
}
}  // namespace detail

// Every item below `root` (links not followed), sorted by relative path; empty for a missing
// root.
// The bytes of the file at `path` (empty when it cannot be read).
inline std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<SnapshotItem> snapshot(const fs::path& root) {
    std::vector<SnapshotItem> items;
    if (!fs::exists(fs::symlink_status(root))) return items;
    detail::snapshot_into(root, "", items);
    std::sort(items.begin(), items.end(),
              [](const SnapshotItem& a, const SnapshotItem& b) { return a.path < b.path; });
    return items;
}

// The fake agent installed under `tree`: `config path` answers `config_answer` (by default the
// folder `agent-config` of the tree plus a line feed). `binary` is its path for requests.
struct FakeAgent {
    FakeAgent(const SkillTree& tree, std::optional<std::string> config_answer = std::nullopt) {
        config_dir = tree / "agent-config";
        nlohmann::json scenario = {{"config", {{"dir", config_dir.string()}}}};
        if (config_answer) scenario["config"]["path"] = {{"stdout", *config_answer}};
        fs::create_directories(tree / "bin");
        binary = velmo::testing::install_fake_ruvo(tree / "bin", scenario).string();
        platform::Environment::Map vars = {{"PATH", "/usr/bin:/bin"},
                                           {"HOME", (tree / "home").string()}};
        system = ruvo::RuvoSystem{platform::Environment(std::move(vars))};
    }
    fs::path config_dir;
    fs::path skills_dir() const { return config_dir / "skills"; }
    std::string binary;
    ruvo::RuvoSystem system;
};

}  // namespace velmo::skills::testing
