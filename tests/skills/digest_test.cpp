// The tree walk and its digests on real folders: golden digests checked against an independent
// Node reference, what changes a digest and what does not, every limit and refusal of the walk,
// the source documents and the pack lock.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "contract/json.hpp"
#include "skill_tree.hpp"
#include "skills/skills.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::SkillTree;
using testing::within_watchdog;

// Builds a pack manifest with fixed schema, id, name and version and an empty description.
// `folders` goes in raw, so callers pass quoted, comma-separated names such as R"("t","s")".
// `indent` goes between fields as whitespace, so one manifest can be written in several byte
// layouts with the same meaning.
std::string manifest_text(const std::string& folders, const std::string& indent = "") {
    return "{" + indent + R"("schema":1,"id":"pack","name":"Pack","version":"1.0.0",)" + indent +
           R"("description":"","skillFolders":[)" + folders + "]}";
}

// A failed scan is recorded as a nonfatal failure and gives an empty string, so the caller's
// equality checks fail instead of dereferencing a missing value.
std::string tree_digest(const fs::path& folder) {
    auto scan = scan_skill_tree(folder);
    EXPECT_TRUE(scan) << folder << ": " << scan.error();
    return scan ? scan->treeSha256 : std::string();
}

// ---------------------------------------------------------------- golden digests

struct GoldenPack {
    // The folder each pack is built in under the shared tree root, and the label the golden test
    // traces with.
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // path -> bytes
    std::vector<std::string> folders;                        // empty folders
};

// Each int is narrowed to char, so values such as 0, 0xFF and 0x80 become raw bytes. A C string
// literal would end at the first NUL.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Five packs, each aimed at a part of the digest. "plain" mixes upper and lower case names and
// puts provenance files at the top and in a subfolder. "documents" has licence and notice files at
// the pack root and a skill with its own licence. "names" has a non-ASCII name, a backslash,
// binary bytes and a 70,000-byte file. "deep" has a leaf twenty folders down and a manifest
// indented with CRLF. "several" lists three skills out of byte order.
const std::vector<GoldenPack>& golden_packs() {
    static const std::vector<GoldenPack> packs = {
        {
            "plain",
            {{"velmo-skill-pack.json", manifest_text(R"("s")")},
             {"s/SKILL.md", "---\nname: S\n---\n"},
             {"s/B.md", "upper"},
             {"s/a.md", "lower"},
             {"s/refs/guide.md", "guide\n"},
             {"s/.velmo-skill-import.json", "{}"},
             {"s/refs/.velmo-skill-import.json", "inner"}},
            {"s/empty"},
        },
        {
            "documents",
            {{"velmo-skill-pack.json", manifest_text(R"("t","s")")},
             {"LICENSE", "Apache"},
             {"NOTICE.md", "notice"},
             {"COPYING.txt", "copying"},
             {"LICENSE.rst", "not a document"},
             {"s/SKILL.md", "s"},
             {"s/license", "own"},
             {"t/SKILL.md", "t"},
             {"t/docs/LICENSE-MIT", "mit"}},
            {},
        },
        {
            "names",
            {{"velmo-skill-pack.json", manifest_text(R"("n")")},
             {"n/SKILL.md", "n"},
             {"n/ação.md", "acento"},
             {"n/a\\b", "backslash"},
             {"n/bin/data", bytes({0, 1, 0xFF, 0, 0x80, '\n'})},
             {"n/big.txt", std::string(70'000, 'z')},
             {"n/NOTICE", "skill notice"}},
            {},
        },
        {
            "deep",
            {{"velmo-skill-pack.json", manifest_text(R"("d")", "\r\n  ")},
             {"d/SKILL.md", "d"},
             {"d/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/leaf.md", "leaf"}},
            {"d/1/2/x"},
        },
        {
            "several",
            {{"velmo-skill-pack.json", manifest_text(R"("zeta","Alpha","beta")")},
             {"LICENSE.txt", "licence text"},
             {"zeta/SKILL.md", "z"},
             {"Alpha/SKILL.md", "A"},
             {"Alpha/LICENSE.TXT", "own, other case"},
             {"beta/SKILL.md", ""},
             {"beta/x/y/z.md", "z"}},
            {},
        },
    };
    return packs;
}

// Digests the committed constants pin, in the order of golden_packs().
struct Expected {
    // Each tuple is folder name, tree digest, import digest. `lock` is the pack lock digest.
    std::vector<std::tuple<std::string, std::string, std::string>> skills;
    std::string lock;
};
// Indexed like golden_packs(), with skills in the manifest's skillFolders order, e.g. "t" before
// "s" for the documents pack. Where the two digests of a skill are equal, that matches what
// skill_import_digest gives for an empty document list.
const std::vector<Expected>& golden_expected() {
    static const std::vector<Expected> expected = {
        {{{"s", "d59ca9025b3fa7dbf0a51ac2b39ca3b525fafe68dd642f92a57bc6e28387e14b",
           "d59ca9025b3fa7dbf0a51ac2b39ca3b525fafe68dd642f92a57bc6e28387e14b"}},
         "7cffc8e9f238cf9be96bbbdf2980552a3cb36a6904603be55d2c7c6194bb00ce"},
        {{{"t", "12947b62c1c6f4f28f2e7c2d1bf679617b47a9541049e28b5fd77bcea2d766e8",
           "af3073b0612ea45ee915e94173f1752a7cb099d92094707e8c1e0aab3fd0fc79"},
          {"s", "0ab6cd030bf303dc01c0b5a6049cf4f41d0f3e35eb0dd2d55eae514bb8261b2c",
           "122c044ce4a2313049e7c72c3247a5d71c30beab3f5f93d0a18e190eb420b846"}},
         "3275d99257d468d611ac5d4c83f026e987e64e5a0b585944cfa18cc2301192d9"},
        {{{"n", "fa1c03da4b2329e8d621b147b838dfdca5eafc4c8572ff10b1f938904d29e34f",
           "fa1c03da4b2329e8d621b147b838dfdca5eafc4c8572ff10b1f938904d29e34f"}},
         "6fd84b5fe825868960f89ec019736bf41c78131b75cd3e8c94920e50b231928c"},
        {{{"d", "61baa818b7ebcec367c69995a360b65e0ab7ba8720568b52fea14ec9dbbb49d7",
           "61baa818b7ebcec367c69995a360b65e0ab7ba8720568b52fea14ec9dbbb49d7"}},
         "d48e66539cf2b79c2fe8e268376146b898e52d3ea18a6abba692276828abeba3"},
        {{{"zeta", "a2cfc2ab0e14bca318d4e427d7977205b5cbb7f93c69f66b93df5738d77be4b8",
           "00d501771c961c38b75929905d8e2e32001b980f6ed728196c74388854859a71"},
          {"Alpha", "7d0acd13e6e6023688fd8cd1d9407a10511172b73a20cd74942f6723600d0a91",
           "7d0acd13e6e6023688fd8cd1d9407a10511172b73a20cd74942f6723600d0a91"},
          {"beta", "d19caeeabc9b608b429a3b2ccadd1f7c5d39f8e7c155a697a6832d7bad1c423e",
           "3fa430d42ee73f4b186bd5e1539197f172cb17dcaabf31424013ed7f56b89acc"}},
         "b06e0cb79f7154320fced26226de864505e9eac9ca441a5e14987ec1b17a94be"},
    };
    return expected;
}

// Every path is placed under the pack's own folder, so all packs share one SkillTree but get
// separate roots.
void build(SkillTree& tree, const GoldenPack& pack) {
    for (const auto& [path, content] : pack.files) tree.file(pack.name + "/" + path, content);
    for (const auto& folder : pack.folders) tree.folder(pack.name + "/" + folder);
}

// The C++ digests of one pack in the reference's shape.
Expected compute(const fs::path& root) {
    // The skill names found in the root are handed to read_skill_pack_manifest along with the
    // root.
    auto skills = scan_skill_source(root);
    EXPECT_TRUE(skills) << skills.error();
    std::vector<std::string> names;
    for (const auto& s : *skills) names.push_back(s.name);
    auto manifest = read_skill_pack_manifest(root, names);
    // The read returns a result holding an optional; both must be set before the manifest is
    // dereferenced below.
    EXPECT_TRUE(manifest && *manifest) << root;
    Expected out;
    // The loop follows the manifest's folder order, so out.skills keeps that order. The golden
    // comparison relies on it, while the reference comparison sorts first.
    for (const auto& folder : (*manifest)->manifest.skillFolders) {
        auto scan = scan_skill_tree(root / folder);
        EXPECT_TRUE(scan) << scan.error();
        // The skill's own licence files go in with the root, and the collected documents are
        // folded into the import digest.
        auto documents = collect_source_documents(root / folder, root, scan->licenseFiles);
        out.skills.emplace_back(folder, scan->treeSha256,
                                skill_import_digest(scan->treeSha256, documents));
    }
    // check_pack_size both checks the pack and yields the lock details whose digest is compared.
    auto lock = check_pack_size(root, *manifest, *skills);
    EXPECT_TRUE(lock && *lock) << root;
    out.lock = (*lock)->lockSha256;
    return out;
}

// The reference's digests of each pack, in order (one Node run for all).
std::vector<Expected> reference(const std::vector<fs::path>& roots) {
    // One command line carries the node binary, the reference script and every root in single
    // quotes, so a single process answers for all packs.
    std::string command = std::string(VELMO_NODE) + " " + VELMO_SKILLS_REFERENCE;
    for (const auto& root : roots) command += " '" + root.string() + "'";
    // pclose is the deleter, so the pipe is closed on every exit, including the throws below.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot start the reference");
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, at end of output or on error.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    std::vector<Expected> all;
    std::size_t start = 0;
    // Each newline-terminated line is one JSON object per root, in argument order. Text after the
    // last newline is not parsed.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        auto value = contract::parse_json_text(output.substr(start, end - start));
        // The whole output goes into the exception, so a bad line can be seen in context.
        if (!value) throw std::runtime_error("reference output: " + output);
        Expected out;
        // The expected shape is {"skills":{folder:{"tree":…,"import":…}},"lock":…}. The order
        // items() yields need not be the manifest order, which is why the test sorts before
        // comparing.
        for (const auto& [folder, digests] : (*value)["skills"].items())
            out.skills.emplace_back(folder, digests["tree"].get<std::string>(),
                                    digests["import"].get<std::string>());
        out.lock = (*value)["lock"].get<std::string>();
        all.push_back(std::move(out));
    }
    return all;
}

// Both text and length are pinned; the lengths are the byte counts of the two literals, 21 and 24.
TEST(SkillDigestGolden, LabelsAreFrozen) {
    EXPECT_EQ(SKILL_IMPORT_LABEL, "velmo-skill-import-v1");
    EXPECT_EQ(SKILL_IMPORT_LABEL.size(), 21u);
    EXPECT_EQ(SKILL_PACK_LOCK_LABEL, "velmo-skill-pack-lock-v1");
    EXPECT_EQ(SKILL_PACK_LOCK_LABEL.size(), 24u);
}

// All five packs are built first so the reference runs once. Each pack is then checked twice:
// against the reference output and against the committed constants.
TEST(SkillDigestGolden, MatchTheReferenceAndTheCommittedDigests) {
    SkillTree tree;
    const auto& packs = golden_packs();
    std::vector<fs::path> roots;
    for (const auto& pack : packs) {
        build(tree, pack);
        roots.push_back(tree / pack.name);
    }
    const auto theirs = reference(roots);
    ASSERT_EQ(theirs.size(), packs.size());
    ASSERT_EQ(golden_expected().size(), packs.size());
    // Takes its argument by value, so `ours.skills` keeps manifest order for the comparison with
    // golden_expected().
    auto sorted = [](auto skills) {
        std::sort(skills.begin(), skills.end());
        return skills;
    };
    for (std::size_t i = 0; i < packs.size(); ++i) {
        SCOPED_TRACE(packs[i].name);
        Expected ours = compute(roots[i]);
        EXPECT_EQ(sorted(ours.skills), sorted(theirs[i].skills));
        EXPECT_EQ(ours.lock, theirs[i].lock);
        EXPECT_EQ(ours.skills, golden_expected()[i].skills);
        EXPECT_EQ(ours.lock, golden_expected()[i].lock);
    }
}

// ---------------------------------------------------------------- what changes a digest

TEST(SkillDigestTree, ChangesWithContentAndNamesButNotWithTheSkillFolderOrTopProvenance) {
    // Each case gets a fresh copy of the base tree, applies one change, and states whether the
    // digest must still equal the base.
    SkillTree tree;
    auto base = [&](const std::string& name) {
        tree.file(name + "/SKILL.md", "x").file(name + "/refs/a.md", "a");
    };
    base("base");
    const std::string digest = tree_digest(tree / "base");
    struct Case {
        std::string what;
        std::function<void(const std::string&)> change;
        bool same;
    };
    const std::vector<Case> cases = {
        {"top-level provenance file",
         [&](const std::string& n) { tree.file(n + "/" + std::string(PROVENANCE_FILE), "{}"); },
         true},
        {"provenance file in a subfolder",
         [&](const std::string& n) {
             tree.file(n + "/refs/" + std::string(PROVENANCE_FILE), "{}");
         },
         false},
        {"empty subfolder", [&](const std::string& n) { tree.folder(n + "/empty"); }, false},
        {"one byte more", [&](const std::string& n) { tree.file(n + "/refs/a.md", "ab"); }, false},
        {"renamed file",
         [&](const std::string& n) {
             fs::rename(tree / (n + "/refs/a.md"), tree / (n + "/refs/b.md"));
         },
         false},
        {"renamed folder",
         [&](const std::string& n) { fs::rename(tree / (n + "/refs"), tree / (n + "/docs")); },
         false},
        {"nothing but the skill folder's name", [](const std::string&) {}, true},
    };
    // A new folder name per case keeps one case's change from leaking into the next.
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "copy" + std::to_string(i++);
        base(name);
        c.change(name);
        EXPECT_EQ(tree_digest(tree / name) == digest, c.same);
    }
}

// The expected digest is rebuilt by hand from the record layout, and B.md is written after a.md,
// so the check proves the sort is on name bytes and not on creation order or case-folded names.
TEST(SkillDigestTree, EntriesAreHashedInByteOrderOfTheirNames) {
    SkillTree tree;
    tree.file("s/a.md", "lower").file("s/B.md", "upper");
    // "file" 0 path 0 u64be(len) content, "B.md" (0x42) before "a.md" (0x61).
    auto record = [](std::string path, std::string content) {
        std::string length(8, '\0');
        // Only the last length byte is set, which covers contents under 256 bytes; "upper" gives
        // seven zero bytes then 0x05.
        length[7] = static_cast<char>(content.size());
        return std::string("file\0", 5) + path + std::string("\0", 1) + length + content;
    };
    EXPECT_EQ(tree_digest(tree / "s"),
              platform::sha256_hex(record("B.md", "upper") + record("a.md", "lower")));
    auto scan = scan_skill_tree(tree / "s");
    ASSERT_TRUE(scan);
    // 5 bytes of "upper" plus 5 of "lower" is 10, and `files` maps each relative path to the
    // SHA-256 of its content.
    EXPECT_EQ(scan->totalBytes, 10u);
    EXPECT_EQ(scan->files.at("B.md"), platform::sha256_hex("upper"));
}

// A top-level SKILL.md.ruvo-disabled is hashed and listed as SKILL.md, so "off" matches "on".
// Having both names in "both" changes the digest. In "deep", the nested disabled file keeps its
// own name, so it differs from "deep2".
TEST(SkillDigestTree, ADisabledSkillKeepsItsDigest) {
    SkillTree tree;
    tree.file("on/SKILL.md", "---\nname: s\n---\n").file("on/notes.md", "n");
    tree.file("off/SKILL.md.ruvo-disabled", "---\nname: s\n---\n").file("off/notes.md", "n");
    tree.file("both/SKILL.md", "---\nname: s\n---\n")
        .file("both/SKILL.md.ruvo-disabled", "---\nname: s\n---\n")
        .file("both/notes.md", "n");
    // Only at the top: a disabled file in a subfolder is an ordinary file.
    tree.file("deep/SKILL.md", "---\nname: s\n---\n").file("deep/sub/SKILL.md.ruvo-disabled", "x");
    tree.file("deep2/SKILL.md", "---\nname: s\n---\n").file("deep2/sub/SKILL.md", "x");
    const std::string enabled = tree_digest(tree / "on");
    EXPECT_EQ(tree_digest(tree / "off"), enabled);
    EXPECT_NE(tree_digest(tree / "both"), enabled);
    EXPECT_NE(tree_digest(tree / "deep"), tree_digest(tree / "deep2"));
    auto off = scan_skill_tree(tree / "off");
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->files.contains("SKILL.md"));
    EXPECT_FALSE(off->files.contains("SKILL.md.ruvo-disabled"));
    // The disabled file is bound by the SKILL.md limit too.
    tree.sparse("bigoff/SKILL.md.ruvo-disabled", MAX_SKILL_MD_BYTES + 1);
    auto big = scan_skill_tree(tree / "bigoff");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), SKILL_MD_TOO_LARGE_TEXT);
}

// ---------------------------------------------------------------- limits and refusals

std::string nested(int levels) {
    // nested(3) is "1/2/3", and nested(0) is empty.
    std::string path;
    for (int i = 1; i <= levels; ++i) path += (i > 1 ? "/" : "") + std::to_string(i);
    return path;
}

// Every case first gets a one-byte SKILL.md, so file and byte counts include it. Each case also
// checks the bound itself and one past it.
TEST(SkillDigestWalk, LimitsAcceptTheBoundAndRefuseOneMore) {
    struct Case {
        std::string what;
        std::function<void(SkillTree&, const std::string&)> build;
        std::string_view error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"folder at depth 20",
         [](SkillTree& t, const std::string& s) { t.folder(s + "/" + nested(20)); }, ""},
        {"empty folder at depth 21",
         [](SkillTree& t, const std::string& s) { t.folder(s + "/" + nested(21)); },
         TREE_TOO_DEEP_TEXT},
        {"256 files, SKILL.md included",
         [](SkillTree& t, const std::string& s) {
             // 255 files plus SKILL.md make 256.
             for (int i = 0; i < 255; ++i) t.file(s + "/f/" + std::to_string(i), "");
         },
         ""},
        {"257 files",
         [](SkillTree& t, const std::string& s) {
             // 256 files plus SKILL.md make 257.
             for (int i = 0; i < 256; ++i) t.file(s + "/f/" + std::to_string(i), "");
         },
         TREE_LIMITS_TEXT},
        {"20,971,520 bytes",
         [](SkillTree& t, const std::string& s) {
             // SKILL.md holds one byte.
             t.sparse(s + "/a", MAX_SKILL_BYTES / 2).sparse(s + "/b", MAX_SKILL_BYTES / 2 - 1);
         },
         ""},
        {"20,971,521 bytes",
         [](SkillTree& t, const std::string& s) {
             // Two halves plus SKILL.md's one byte is one byte past MAX_SKILL_BYTES.
             t.sparse(s + "/a", MAX_SKILL_BYTES / 2).sparse(s + "/b", MAX_SKILL_BYTES / 2);
         },
         TREE_LIMITS_TEXT},
        {"SKILL.md of 1 MiB in a subfolder",
         [](SkillTree& t, const std::string& s) {
             // The SKILL.md size limit applies to that name in subfolders as well as at the top.
             t.sparse(s + "/sub/SKILL.md", MAX_SKILL_MD_BYTES);
         },
         ""},
        {"SKILL.md of 1 MiB + 1 in a subfolder",
         [](SkillTree& t, const std::string& s) {
             t.sparse(s + "/sub/SKILL.md", MAX_SKILL_MD_BYTES + 1);
         },
         SKILL_MD_TOO_LARGE_TEXT},
        {"skill.md of 1 MiB + 1",
         [](SkillTree& t, const std::string& s) {
             // A lower-case skill.md is not held to the SKILL.md limit; its size stays far under
             // the total byte limit.
             t.sparse(s + "/skill.md", MAX_SKILL_MD_BYTES + 1);
         },
         ""},
        {"link to a file",
         [](SkillTree& t, const std::string& s) { t.file(s + "/x", "x").link(s + "/y", "x"); },
         TREE_LINK_TEXT},
        {"dangling link", [](SkillTree& t, const std::string& s) { t.dangling(s + "/sub/gone"); },
         TREE_LINK_TEXT},
        {"link to a folder",
         [](SkillTree& t, const std::string& s) { t.folder(s + "/d").link(s + "/e", "d"); },
         TREE_LINK_TEXT},
        {"FIFO", [](SkillTree& t, const std::string& s) { t.fifo(s + "/sub/pipe"); },
         TREE_SPECIAL_ITEM_TEXT},
        {"name that is not UTF-8",
         [](SkillTree& t, const std::string& s) { t.file(s + "/bad\xff.md", "x"); },
         TREE_NAME_NOT_UTF8_TEXT},
        {"backslash in a name",
         [](SkillTree& t, const std::string& s) { t.file(s + "/a\\b", "x").file(s + "/a/b", "y"); },
         ""},
    };
    SkillTree tree;
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate folder per case keeps counts and limits from adding up across cases.
        const std::string name = "s" + std::to_string(i++);
        tree.file(name + "/SKILL.md", "x");
        c.build(tree, name);
        auto scan = within_watchdog([&] { return scan_skill_tree(tree / name); });
        if (c.error.empty()) {
            EXPECT_TRUE(scan) << scan.error();
        } else {
            ASSERT_FALSE(scan);
            EXPECT_EQ(scan.error(), c.error);
        }
    }
}

// A backslash is kept as a byte of the name, not read as a separator, so "a\b" and "a/b" are two
// distinct entries.
TEST(SkillDigestWalk, BackslashesStayNameBytes) {
    SkillTree tree;
    tree.file("s/a\\b", "x").file("s/a/b", "y");
    auto scan = scan_skill_tree(tree / "s");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->files.size(), 2u);
    EXPECT_TRUE(scan->files.contains("a\\b"));
    EXPECT_TRUE(scan->files.contains("a/b"));
}

// Bind mounts need privileges, so without them the test is skipped. With one, the mounted folder
// is refused with the same text as a link.
TEST(SkillDigestWalk, RefusesAFolderMountedInside) {
    SkillTree tree;
    tree.file("s/SKILL.md", "x").folder("s/mnt").file("outside/secret", "s");
    if (::mount((tree / "outside").c_str(), (tree / "s/mnt").c_str(), nullptr, MS_BIND, nullptr) !=
        0)
        GTEST_SKIP() << "bind mounts are not allowed here";
    auto scan = scan_skill_tree(tree / "s");
    ::umount2((tree / "s/mnt").c_str(), MNT_DETACH);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error(), TREE_LINK_TEXT);
}

#if VELMO_TEST_HOOKS
// Each fault is armed just before its own scan. Failing the second open hits SKILL.md, the first
// listing is the skill folder, and the third open is the folder sub. Listing and file failures
// share the file text; only a folder open uses the folder text.
TEST(SkillDigestWalk, ReadFailuresCarryTheSystemText) {
    SkillTree tree;
    tree.file("s/SKILL.md", "x").file("s/sub/a", "a");
    // Opened in order: the skill folder, SKILL.md, the folder sub.
    platform::fault_seam::fail_nth("open", 2, EACCES);
    auto file = scan_skill_tree(tree / "s");
    platform::fault_seam::fail_nth("list", 1, EIO);
    auto listing = scan_skill_tree(tree / "s");
    platform::fault_seam::fail_nth("open", 3, EACCES);
    auto folder = scan_skill_tree(tree / "s");
    platform::fault_seam::reset();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), text::fill(TREE_FILE_UNREADABLE_TEXT, text::system_error_text(EACCES)));
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), text::fill(TREE_FILE_UNREADABLE_TEXT, text::system_error_text(EIO)));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(),
              text::fill(TREE_FOLDER_UNREADABLE_TEXT, text::system_error_text(EACCES)));
}

// The step hook runs between the listing and the read of each file. A file that grew, became a
// link or was swapped for another inode is refused, and the link target `secret` outside the skill
// is not read.
TEST(SkillDigestWalk, AFileChangedAfterItsListingIsNotRead) {
    SkillTree tree;
    tree.file("s/SKILL.md", "x").file("s/z.md", "z").file("secret", "s");
    struct Case {
        std::string what;
        std::function<void()> change;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"grown", [&] { std::ofstream(tree / "s/z.md", std::ios::app) << "more"; },
         std::string(platform::CHANGED_SINCE_LISTED_TEXT)},
        {"swapped for a link",
         [&] {
             fs::remove(tree / "s/z.md");
             fs::create_symlink(tree / "secret", tree / "s/z.md");
         },
         std::string(platform::NOT_A_REGULAR_FILE_TEXT)},
        {"replaced by another file",
         [&] {
             // A file created while z.md still exists gets a different inode. After the rename,
             // the name and size match but the identity does not.
             tree.file("other", "z");  // made while z.md lives, so its inode differs
             fs::rename(tree / "other", tree / "s/z.md");
         },
         std::string(platform::CHANGED_SINCE_LISTED_TEXT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left z.md grown, linked or replaced, so it is rewritten before each
        // case.
        fs::remove(tree / "s/z.md");
        tree.file("s/z.md", "z");
        int files = 0;
        platform::fault_seam::on_step("skills:walk-file", [&] {
            if (++files == 2) c.change();  // SKILL.md comes first
        });
        auto scan = scan_skill_tree(tree / "s");
        platform::fault_seam::reset();
        ASSERT_FALSE(scan);
        EXPECT_EQ(scan.error(), text::fill(TREE_FILE_UNREADABLE_TEXT, c.cause));
    }
}
#endif

// ---------------------------------------------------------------- source documents

std::vector<std::string> document_names(const std::vector<SourceDocument>& documents) {
    // Keeps document order, so the comparisons check order as well as names.
    std::vector<std::string> names;
    for (const auto& d : documents) names.push_back(d.name);
    return names;
}

// Only LICENSE.TXT and Notice.md qualify. LICENSE.rst, LICENSES, the COPYING folder, the oversize
// notice.txt, the link copying.md, the FIFO NOTICE and the non-UTF-8 name are all left out. The
// expected names are in byte order: "LICENSE.TXT", "Notice.md", then lower-case "notice.txt".
TEST(SkillDigestDocuments, TakeOnlyPlainLicenceAndNoticeFilesOfTheRightNames) {
    SkillTree tree;
    tree.file("repo/.git/HEAD", "ref")
        .file("repo/LICENSE.TXT", "l")
        .file("repo/Notice.md", "n")
        .file("repo/LICENSE.rst", "r")
        .file("repo/LICENSES", "s")
        .folder("repo/COPYING")
        .sparse("repo/notice.txt", MAX_SOURCE_DOCUMENT_BYTES + 1)
        .file("repo/target", "t")
        .link("repo/copying.md", "target")
        .fifo("repo/NOTICE")
        .file("repo/license\xff", "bad name")
        .file("repo/s/SKILL.md", "x");
    auto documents = within_watchdog(
        [&] { return collect_source_documents(tree / "repo/s", tree / "repo", {}); });
    EXPECT_EQ(document_names(documents), (std::vector<std::string>{"LICENSE.TXT", "Notice.md"}));
    // The document carries the file's bytes, not just its name.
    EXPECT_EQ(documents[0].content, "l");

    // Exactly 1 MiB is still a document.
    tree.sparse("repo/notice.txt", MAX_SOURCE_DOCUMENT_BYTES);
    documents = within_watchdog(
        [&] { return collect_source_documents(tree / "repo/s", tree / "repo", {}); });
    EXPECT_EQ(document_names(documents),
              (std::vector<std::string>{"LICENSE.TXT", "Notice.md", "notice.txt"}));
}

// The skill's own "license" keeps the root "LICENSE" out despite the case difference. The root
// "LICENSE.md" stays, because a nested docs/LICENSE.md does not exclude it.
TEST(SkillDigestDocuments, AnOwnLicenceKeepsOnlyThatNameOut) {
    SkillTree tree;
    tree.file("pack/velmo-skill-pack.json", "{}")
        .file("pack/LICENSE", "l")
        .file("pack/LICENSE.md", "m")
        .file("pack/s/SKILL.md", "x")
        .file("pack/s/license", "own")
        .file("pack/s/docs/LICENSE.md", "deeper does not exclude");
    auto scan = scan_skill_tree(tree / "pack/s");
    ASSERT_TRUE(scan);
    // Own licence paths come back in byte order: "docs/LICENSE.md" ('d') before "license" ('l').
    EXPECT_EQ(scan->licenseFiles, (std::vector<std::string>{"docs/LICENSE.md", "license"}));
    auto documents = collect_source_documents(tree / "pack/s", tree / "pack", scan->licenseFiles);
    EXPECT_EQ(document_names(documents), (std::vector<std::string>{"LICENSE.md"}));
    // Document names come first, then the skill's own licence paths.
    EXPECT_EQ(combine_license_files(scan->licenseFiles, documents),
              (std::vector<std::string>{"LICENSE.md", "docs/LICENSE.md", "license"}));
    EXPECT_NE(skill_import_digest(scan->treeSha256, documents), scan->treeSha256);
    // With no documents the import digest is the tree digest itself.
    EXPECT_EQ(skill_import_digest(scan->treeSha256, {}), scan->treeSha256);
}

// Documents come from a repository only when one is found upward from the skill folder. Otherwise
// they come from the given root when it holds a pack manifest, as in repo/tools. "plain" has
// neither, so its LICENSE is not taken. In "linked", .git is a symlink and does not mark a
// repository.
TEST(SkillDigestDocuments, TheDocumentFolderIsTheRepositoryOrThePackRoot) {
    SkillTree tree;
    tree.file("repo/.git", "gitdir: elsewhere")  // a .git file counts as well
        .file("repo/LICENSE", "l")
        .file("repo/tools/s/SKILL.md", "x")
        .file("repo/Skills/pack/s/SKILL.md", "x")
        .file("repo/tools/velmo-skill-pack.json", "{}")
        .file("repo/tools/NOTICE", "tools notice")
        .file("plain/LICENSE", "l")
        .file("plain/s/SKILL.md", "x")
        .file("linked/LICENSE", "l")
        .link("linked/.git", tree / "repo/.git")
        .file("linked/skills/s/SKILL.md", "x");
    // 12 folders are looked at: the skill folder and 11 parents.
    tree.folder("far/.git").file("far/LICENSE", "l");
    // With nested(9) the skill folder plus "1" to "9", "skills" and "far" make 12 folders, so
    // "far" is reached. With nested(10) it would be the 13th and is not looked at.
    tree.file("far/skills/" + nested(9) + "/s/SKILL.md", "x");
    tree.file("far/skills/" + nested(10) + "/s/SKILL.md", "x");

    struct Case {
        std::string skill, root;
        std::optional<std::string> repository;
        std::vector<std::string> documents;
    };
    const std::vector<Case> cases = {
        {"repo/tools/s", "repo/tools", std::nullopt, {"NOTICE"}},  // no "skills": the pack root
        {"repo/Skills/pack/s", "repo/Skills/pack", "repo", {"LICENSE"}},
        {"repo/tools/s", "repo", "repo", {"LICENSE"}},
        {"plain/s", "plain", std::nullopt, {}},
        {"linked/skills/s", "linked/skills", std::nullopt, {}},
        {"far/skills/" + nested(9) + "/s", "far/skills/" + nested(9), "far", {"LICENSE"}},
        {"far/skills/" + nested(10) + "/s", "far/skills/" + nested(10), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skill + " from " + c.root);
        auto repository = find_skill_repository(tree / c.skill, tree / c.root);
        // The repository is found even above the given root, as with repo/Skills/pack resolving to
        // repo.
        EXPECT_EQ(repository, c.repository ? std::optional(tree / *c.repository) : std::nullopt);
        EXPECT_EQ(document_names(collect_source_documents(tree / c.skill, tree / c.root, {})),
                  c.documents);
    }
}

TEST(SkillDigestDocuments, LicencePresenceIgnoresNotices) {
    // A notice name alone never counts as a licence, and neither does a licence-like folder name,
    // a non-UTF-8 name or an empty list. A backslash-separated path does count.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"LICENSE-MIT"}, true},          {{"docs/COPYING"}, true},
        {{"docs\\license.txt"}, true},    {{"NOTICE"}, false},
        {{"NOTICE", "Notice.md"}, false}, {{"licenses/readme.md"}, false},
        {{"license\xff"}, false},         {{}, false},
    };
    for (const auto& [paths, expected] : cases) {
        SCOPED_TRACE(paths.empty() ? "(none)" : paths.front());
        EXPECT_EQ(is_license_file_name(paths), expected);
    }
}

// ---------------------------------------------------------------- pack lock

std::optional<ManifestRead> manifest_of(const SkillTree& tree, const std::string& root,
                                        std::vector<std::string> skills) {
    // The result-of-optional is flattened to an optional; a failed read is recorded and yields
    // nullopt.
    auto read = read_skill_pack_manifest(tree / root, skills);
    EXPECT_TRUE(read && *read) << root;
    return read ? *read : std::nullopt;
}

// Entries are put in the manifest's folder order, so the order they are given in does not matter.
// Manifest order, manifest bytes (even whitespace only) and each digest do change the lock.
TEST(SkillDigestPackLock, HashesEntriesInFolderOrderAndTheManifestBytes) {
    SkillTree tree;
    tree.file("one/velmo-skill-pack.json", manifest_text(R"("b","a")"))
        .file("two/velmo-skill-pack.json", manifest_text(R"("a","b")"))
        .file("three/velmo-skill-pack.json", manifest_text(R"("b","a")", "\n  "));
    const std::string da(64, 'a');
    const std::string db(64, 'b');
    auto lock = [&](const std::string& root, std::vector<PackLockEntry> entries) {
        auto details = compute_pack_lock(manifest_of(tree, root, {"a", "b"}), entries);
        EXPECT_TRUE(details && *details) << root;
        return details && *details ? (*details)->lockSha256 : std::string();
    };
    const std::string base = lock("one", {{"b", db}, {"a", da}});
    EXPECT_EQ(lock("one", {{"a", da}, {"b", db}}), base);
    EXPECT_NE(lock("two", {{"a", da}, {"b", db}}), base);
    EXPECT_NE(lock("three", {{"a", da}, {"b", db}}), base);
    EXPECT_NE(lock("one", {{"a", da}, {"b", da}}), base);
    // Digests are hashed as given: upper case is accepted and gives another lock.
    std::string upper(64, 'A');
    EXPECT_NE(lock("one", {{"a", upper}, {"b", db}}), base);

    auto manifest = manifest_of(tree, "one", {"a", "b"});
    // A missing entry, a 63-character digest, a non-hex character, an unknown folder and a
    // duplicate entry are each refused with the same text.
    for (const auto& entries :
         std::vector<std::vector<PackLockEntry>>{{{"a", da}},
                                                 {{"a", da}, {"b", std::string(63, 'b')}},
                                                 {{"a", da}, {"b", std::string(63, 'b') + "g"}},
                                                 {{"a", da}, {"c", db}},
                                                 {{"a", da}, {"b", db}, {"b", db}}}) {
        auto failed = compute_pack_lock(manifest, entries);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), PACK_LOCK_FAILED_TEXT);
    }
    // Without a manifest there is no lock: success holding an empty value, not an error.
    auto none = compute_pack_lock(std::nullopt, {});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Name, version and description are trimmed, including the U+00A0 in the description.
// sourceRevision and dependencies are kept as written.
TEST(SkillDigestPackLock, DetailsTrimTheManifestTexts) {
    SkillTree tree;
    tree.file("p/velmo-skill-pack.json",
              R"({"schema":1,"id":"p","name":" Pack ","version":" 2.0 ","description":"\u00a0d ",)"
              R"("sourceRevision":" r ","skillFolders":["a"],"dependencies":[" x "]})");
    auto details = compute_pack_lock(manifest_of(tree, "p", {"a"}), {{"a", std::string(64, '0')}});
    ASSERT_TRUE(details && *details);
    EXPECT_EQ((*details)->name, "Pack");
    EXPECT_EQ((*details)->version, "2.0");
    EXPECT_EQ((*details)->description, "d");
    EXPECT_EQ((*details)->sourceRevision, " r ");
    EXPECT_EQ((*details)->dependencies, (std::vector<std::string>{" x "}));
}

TEST(SkillDigestPackLock, PackSizeAcceptsTheBoundAndRefusesOneMore) {
    SkillTree tree;
    // A LICENSE of 1 MiB at the pack root joins each of 100 skills with empty SKILL.md files:
    // exactly 104,857,600 bytes, while only 1 MiB is on disk.
    std::vector<SourceSkill> skills;
    std::vector<std::string> names;
    std::string folders;
    for (int i = 0; i < 100; ++i) {
        std::string name = "s" + std::to_string(i);
        // Empty SKILL.md files add nothing, so the pack total is 100 × MAX_SOURCE_DOCUMENT_BYTES
        // from the shared LICENSE alone.
        tree.file("p/" + name + "/SKILL.md", "");
        skills.push_back({name, tree / "p" / name});
        names.push_back(name);
        folders += (i > 0 ? "," : "") + ("\"" + name + "\"");
    }
    tree.sparse("p/LICENSE", MAX_SOURCE_DOCUMENT_BYTES);
    tree.file("p/velmo-skill-pack.json", manifest_text(folders));
    auto manifest = manifest_of(tree, "p", names);
    auto accepted = check_pack_size(tree / "p", manifest, skills);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_TRUE(*accepted);
    // One byte in s99 takes the total one byte past the bound.
    tree.file("p/s99/SKILL.md", "y");
    auto refused = check_pack_size(tree / "p", manifest, skills);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PACK_TOO_LARGE_TEXT);

    // The manifest still lists s99 while the skill list no longer has it, and the refusal names
    // that folder.
    skills.pop_back();
    auto gone = check_pack_size(tree / "p", manifest, skills);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), text::fill(PACK_SKILL_GONE_TEXT, "s99"));
}

}  // namespace
}  // namespace velmo::skills
