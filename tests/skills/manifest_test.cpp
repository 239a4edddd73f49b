// The pack manifest: one table of fixture files and the exact text each one gives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "platform/sha256.hpp"
#include "skill_tree.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using nlohmann::ordered_json;
using testing::SkillTree;

// Folder names the manifest's skillFolders are checked against. A declared folder must equal one
// of these byte for byte, so "gamma" is rejected even though "Gamma" is present.
const std::vector<std::string> SOURCE = {"alpha", "beta", "Gamma"};

// The smallest manifest every case starts from. It declares only alpha and beta, both in SOURCE,
// so it is accepted as it stands. ordered_json keeps insertion order, so dump() gives the same
// bytes each time. The accepted cases need that, because they compare the digest of those exact
// bytes.
ordered_json base_manifest() {
    return {{"schema", 1},
            {"id", "my-pack"},
            {"name", "Meu pack"},
            {"version", "1.0.0"},
            {"skillFolders", {"alpha", "beta"}}};
}

// Returns the base manifest with one key set. Because ordered_json keeps insertion order, a
// replaced key stays where it was and a new key, such as description, is appended last.
ordered_json with(std::string_view key, ordered_json value) {
    ordered_json m = base_manifest();
    m[std::string(key)] = std::move(value);
    return m;
}

// Builds count distinct strings, e.g. items(3) gives item0, item1, item2. List-length limits can
// then be probed without also tripping the duplicate rule.
std::vector<std::string> items(std::size_t count, std::string_view prefix = "item") {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
}

// A valid manifest padded with white space to exactly `size` bytes.
std::string padded(std::size_t size) {
    // The compact dump is shorter than the limit. resize appends spaces, which JSON permits after
    // the value, so only the byte count changes. A size below the dump's length would cut the JSON
    // instead, but padded is only called with MAX_MANIFEST_BYTES and one more.
    std::string text = base_manifest().dump();
    text.resize(size, ' ');
    return text;
}

// Writes the bytes as the manifest file of a fresh tree and reads them through the real reader, so
// each case goes through an actual file on disk.
Result<std::optional<ManifestRead>> read_text(const std::string& bytes) {
    SkillTree tree;
    tree.file("velmo-skill-pack.json", bytes);
    return read_skill_pack_manifest(tree.root(), SOURCE);
}

// Each case pairs raw manifest bytes with the expected outcome. Near each limit the table tests
// the largest accepted value and one past it: id 80 and 81 characters, name 120 and 121,
// capabilities 128 and 129 items, and a dependency of 256 and 257 characters.
TEST(SkillsManifest, EveryRuleGivesItsText) {
    // Matched as a prefix, because the rest of this message comes from the JSON parser's own
    // error.
    const std::string invalid_json = "o manifesto velmo-skill-pack.json é inválido: ";
    const std::string identity(MANIFEST_IDENTITY_TEXT);
    const std::string revision(MANIFEST_SOURCE_REVISION_TEXT);
    const std::string folder_invalid(MANIFEST_FOLDER_INVALID_TEXT);
    struct Case {
        std::string bytes;
        std::string text;  // empty: accepted; a text ending in ": " is a prefix
    };
    // Dumps to compact bytes, so JSON-built cases and raw-string cases are checked the same way.
    auto c = [](const ordered_json& m, std::string text) {
        return Case{m.dump(), std::move(text)};
    };
    // The raw strings cover what ordered_json cannot produce: a duplicated key, extra bytes before
    // the JSON, and trailing text after it.
    const Case cases[] = {
        c(base_manifest(), ""),
        {padded(MAX_MANIFEST_BYTES), ""},
        {padded(MAX_MANIFEST_BYTES + 1), std::string(MANIFEST_TOO_LARGE_TEXT)},
        {R"({"schema":1,"schema":1,"id":"p","name":"n","version":"v","skillFolders":["alpha"]})",
         invalid_json},
        {"\xEF\xBB\xBF" + base_manifest().dump(), invalid_json},
        {base_manifest().dump() + " x", invalid_json},
        c(with("schema", "1"), invalid_json),
        c(with("schema", 2), std::string(MANIFEST_SCHEMA_TEXT)),
        c(with("id", std::string(80, 'i')), ""),
        c(with("id", std::string(81, 'i')), identity),
        c(with("id", "com espaço"), identity),
        c(with("id", ".."), identity),
        c(with("name", std::string(120, 'n')), ""),
        c(with("name", std::string(121, 'n')), identity),
        c(with("name", "   "), identity),
        c(with("version", std::string(81, 'v')), identity),
        c(with("version", "1.0\t"), identity),
        c(with("description", ""), ""),
        c(with("description", "linha\nquebrada"), identity),
        c(with("description", "controle \u0085"), identity),
        c(with("description", std::string(1001, 'd')), identity),
        c(with("sourceRevision", nullptr), ""),
        c(with("sourceRevision", "  "), revision),
        c(with("sourceRevision", std::string(161, 'r')), revision),
        c(with("skillFolders", ordered_json::array()), std::string(MANIFEST_FOLDER_COUNT_TEXT)),
        c(with("skillFolders", items(201)), std::string(MANIFEST_FOLDER_COUNT_TEXT)),
        c(with("skillFolders", {"alpha", "a/b"}), folder_invalid),
        c(with("skillFolders", {"alpha", "ALPHA"}), folder_invalid),
        // Exact bytes only: a case variant of a source folder is not that folder.
        c(with("skillFolders", {"alpha", "gamma"}),
          "o manifesto declara a skill “gamma”, mas SKILL.md não foi encontrado"),
        c(with("capabilities", items(128)), ""),
        c(with("capabilities", items(129)),
          "o manifesto de skills excede 128 itens em capabilities"),
        c(with("capabilities", {"Rede", "rede"}),
          "o manifesto de skills contém um item inválido ou duplicado em capabilities"),
        c(with("capabilities", {"  com espaços  "}), ""),
        c(with("dependencies", {std::string(256, 'd')}), ""),
        c(with("dependencies", {std::string(257, 'd')}),
          "o manifesto de skills contém um item inválido ou duplicado em dependencies"),
        c(with("executables", {"  "}),
          "o manifesto de skills contém um item inválido ou duplicado em executables"),
        c(with("executables", {"a\u0001"}),
          "o manifesto de skills contém um item inválido ou duplicado em executables"),
    };
    // The outcome is chosen from the expected text: an empty text must be accepted, a text ending
    // in ": " must be a prefix of the error, and any other text must equal the error exactly.
    for (const auto& one : cases) {
        auto read = read_text(one.bytes);
        // Only the first 120 bytes are shown, since the padded cases run to MAX_MANIFEST_BYTES.
        std::string shown = one.bytes.substr(0, 120);
        if (one.text.empty()) {
            ASSERT_TRUE(read) << shown << ": " << read.error();
            ASSERT_TRUE(read->has_value()) << shown;
            // The digest covers the file's exact bytes, padding included, so the two accepted
            // sizes give different digests.
            EXPECT_EQ((*read)->sha256, platform::sha256_hex(one.bytes));
        } else if (one.text.ends_with(": ")) {
            ASSERT_FALSE(read) << shown;
            EXPECT_TRUE(read.error().starts_with(one.text)) << shown << " → " << read.error();
        } else {
            ASSERT_FALSE(read) << shown;
            EXPECT_EQ(read.error(), one.text) << shown;
        }
    }
}

// A missing manifest is not an error and yields an empty optional. A directory, a symlink to a
// valid file, or a FIFO under the manifest's name each fail with MANIFEST_NOT_PLAIN_TEXT.
TEST(SkillsManifest, OnlyAPlainLocalFileIsRead) {
    SkillTree tree;
    tree.folder("none")
        .folder("folder/velmo-skill-pack.json")
        .file("real.json", base_manifest().dump())
        .link("linked/velmo-skill-pack.json", tree / "real.json")
        .fifo("fifo/velmo-skill-pack.json");
    auto none = read_skill_pack_manifest(tree / "none", SOURCE);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());
    for (std::string root : {"folder", "linked", "fifo"}) {
        // Each read runs on its own thread with a two-minute bound. If opening the FIFO blocks
        // waiting for a writer, the test fails instead of hanging. The lambda captures root by
        // reference, which is sound because the future is finished within the same iteration.
        auto done = std::async(std::launch::async,
                               [&] { return read_skill_pack_manifest(tree / root, SOURCE); });
        ASSERT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready) << root;
        auto read = done.get();
        ASSERT_FALSE(read) << root;
        EXPECT_EQ(read.error(), MANIFEST_NOT_PLAIN_TEXT) << root;
    }
}

// Calls the list rule directly, without a manifest around it.
TEST(SkillsManifest, ListRuleAlone) {
    EXPECT_TRUE(validate_manifest_list("dependencies", {}));
    // Surrounding spaces are accepted here. The duplicate checks below show they are trimmed away
    // before items are compared.
    EXPECT_TRUE(validate_manifest_list("dependencies", {"Node", " npm "}));
    // Full Unicode lower-casing: "Ä" and "ä" are the same item.
    auto folded = validate_manifest_list("dependencies", {"Äpfel", "äpfel"});
    ASSERT_FALSE(folded);
    EXPECT_EQ(folded.error(),
              "o manifesto de skills contém um item inválido ou duplicado em dependencies");
    // "git" and " git " are the same item once trimmed, so the list is rejected.
    auto trimmed_dup = validate_manifest_list("executables", {"git", " git "});
    ASSERT_FALSE(trimmed_dup);
}

}  // namespace
}  // namespace velmo::skills
