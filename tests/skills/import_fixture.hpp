// The fixture of the import, update and rollback tests: a pack source, the preview and the
// request the front end would send after it, and the state of the skills and backup folders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "skill_tree.hpp"
#include "skills/skills.hpp"

namespace velmo::skills::testing {

namespace fs = std::filesystem;

inline std::string skill_md(const std::string& name) {
    return "---\nname: " + name + "\ndescription: d\n---\n# corpo\n";
}

inline std::string manifest_text(const std::string& folders, const std::string& version) {
    return R"({"schema":1,"id":"pack","name":"Pack","version":")" + version +
           R"(","description":"Um pack","skillFolders":[)" + folders + "]}";
}

class SkillImportBase : public ::testing::Test {
  protected:
    void SetUp() override {
#if VELMO_TEST_HOOKS
        platform::fault_seam::reset();
#endif
    }
    void TearDown() override {
#if VELMO_TEST_HOOKS
        platform::fault_seam::reset();
#endif
    }

    // A manifested pack under "pack" with the skills `names`; `body` varies the content.
    void write_pack(const std::vector<std::string>& names, const std::string& version,
                    const std::string& body = "v1") {
        std::string folders;
        for (const auto& name : names) {
            folders += (folders.empty() ? "\"" : ",\"") + name + "\"";
            tree.skill("pack/" + name, skill_md(name) + body);
        }
        tree.file("pack/velmo-skill-pack.json", manifest_text(folders, version));
        tree.file("pack/LICENSE", "licença");
    }

    SkillImportPreview preview(const std::string& source = "pack",
                               std::optional<std::string> project = std::nullopt) {
        SkillImportPreviewRequest request;
        request.sourcePath = (tree / source).string();
        request.binary = agent.binary;
        if (project) request.scope = "project";
        request.projectPath = std::move(project);
        auto previewed = preview_skill_source(agent.system, request);
        EXPECT_TRUE(previewed) << previewed.error();
        return previewed.value_or(SkillImportPreview{});
    }

    // The request the front end sends after `seen`, choosing `names`; installed candidates get
    // their expected installed digest when `update` is set.
    ImportSkillsRequest request_for(const SkillImportPreview& seen,
                                    const std::vector<std::string>& names, bool update = true,
                                    const std::string& source = "pack") {
        ImportSkillsRequest request;
        request.sourcePath = (tree / source).string();
        request.binary = agent.binary;
        request.folderNames = names;
        if (seen.pack) request.expectedPackLockSha256 = seen.pack->lockSha256;
        for (const auto& c : seen.candidates) {
            if (c.sha256) request.expectedSha256[c.folderName] = *c.sha256;
            if (update && c.expectedInstalledSha256)
                request.expectedInstalledSha256[c.folderName] = *c.expectedInstalledSha256;
        }
        return request;
    }

    Result<ImportSkillsResult> import(const ImportSkillsRequest& request) {
        return import_skill_selection(agent.system, request);
    }

    // Skills folder and backup folder together.
    std::vector<SnapshotItem> state() {
        return snapshot(agent.config_dir);
    }

    // The skills and backup folders are as in `before`, apart from the backup folder itself (it
    // stays once made), and no set-aside folder is left.
    void expect_as_before(const std::vector<SnapshotItem>& before) {
        auto after = state();
        std::erase_if(after, [](const auto& item) { return item.path == BACKUP_FOLDER; });
        EXPECT_EQ(before, after);
        EXPECT_TRUE(leftovers().empty());
    }

    std::vector<std::string> leftovers() {
        std::vector<std::string> found;
        fs::path backups = agent.config_dir / BACKUP_FOLDER;
        if (!fs::exists(backups)) return found;
        for (const auto& entry : fs::directory_iterator(backups)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(".stage-") || name.starts_with(".old-") ||
                name.starts_with(".swap-"))
                found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    SkillTree tree;
    FakeAgent agent{tree};
};

}  // namespace velmo::skills::testing
