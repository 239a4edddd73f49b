// The project file commands as the bridge calls them, with a fake desktop opener.
#include <gtest/gtest.h>

#include <mutex>

#include "background/blocking_pool.hpp"
#include "files/files.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "project_tree.hpp"
#include "support/command_harness.hpp"
#include "text/unicode.hpp"

namespace velmo::files {
namespace {

using testing::ProjectTree;
namespace fs = std::filesystem;

// Records what would reach the desktop.
class FakeOpener final : public platform::DesktopOpener {
  public:
    std::expected<void, std::string> open_default(const fs::path& path) override {
        std::lock_guard lock(mutex);
        calls.push_back("open " + path.string());
        return {};
    }
    // Records folder or item by is_folder before checking fail_reveal, so a failed reveal still
    // shows in calls.
    std::expected<void, std::string> reveal(const fs::path& path, bool is_folder) override {
        std::lock_guard lock(mutex);
        calls.push_back((is_folder ? "folder " : "item ") + path.string());
        if (fail_reveal) return std::unexpected(std::string("no bus"));
        return {};
    }
    // Serialises access to calls in both methods.
    std::mutex mutex;
    std::vector<std::string> calls;
    bool fail_reveal = false;
};

class ProjectFilesCommands : public ::testing::Test {
  protected:
    // Registers the file commands and hands the opener to the app context as a DesktopOpener; the
    // fixture keeps its own pointer to the same object so tests can inspect calls.
    ProjectFilesCommands() {
        EXPECT_TRUE(add_commands(app.commands(), file_commands()));
        app.manage(std::shared_ptr<platform::DesktopOpener>(opener));
    }
    // The destructor body runs before any member is destroyed, so the pool stops while the app
    // context, events and tree still exist.
    ~ProjectFilesCommands() override { pool.shutdown(); }

    // fields must be empty or start with a comma; e.g. ,"relativePath":"docs" gives
    // {"root":"<root>","relativePath":"docs"}.
    harness::Answer invoke(std::string_view name, const std::string& fields) {
        return harness::invoke(app, name,
                               R"({"root":")" + tree.root().string() + "\"" + fields + "}");
    }

    ProjectTree tree;
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    platform::Environment environment = platform::Environment::from_process();
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock;
    // Built from the members above, which are initialised first because they are declared earlier.
    AppContext app{pool, events, environment, clock};
};

TEST_F(ProjectFilesCommands, RepliesInTheirJsonShapes) {
    tree.file("docs/a.md", "# a").folder("docs/img");
    // Here the folder is listed before the file, and size and extension are null for the folder.
    EXPECT_EQ(
        invoke("list_project_files", R"(,"relativePath":"docs")"),
        (harness::Answer{
            true,
            R"({"path":"docs","entries":[{"name":"img","relative_path":"docs/img","kind":"directory","size":null,"extension":null},{"name":"a.md","relative_path":"docs/a.md","kind":"markdown","size":3,"extension":"md"}],"truncated":false})"}));
    EXPECT_EQ(
        invoke("read_project_file", R"(,"relativePath":"docs/a.md")"),
        (harness::Answer{
            true,
            R"({"name":"a.md","relative_path":"docs/a.md","kind":"markdown","language":"markdown","size":3,"text":"# a","content_base64":null})"}));
    // A file that is not text comes back with text null and its bytes in base64: 01 02 03 encode
    // to AQID, and an empty png gives an empty string and size 0.
    tree.file("x.bin", "\x01\x02\x03").file("e.png", "");
    EXPECT_EQ(
        invoke("read_project_file", R"(,"relativePath":"x.bin")"),
        (harness::Answer{
            true,
            R"({"name":"x.bin","relative_path":"x.bin","kind":"unknown","language":"bin","size":3,"text":null,"content_base64":"AQID"})"}));
    EXPECT_EQ(
        invoke("read_project_file", R"(,"relativePath":"e.png")"),
        (harness::Answer{
            true,
            R"({"name":"e.png","relative_path":"e.png","kind":"image","language":"png","size":0,"text":null,"content_base64":""})"}));
    EXPECT_EQ(invoke("write_project_file", R"(,"relativePath":"docs/a.md","text":"b")"),
              (harness::Answer{true, "null"}));
    EXPECT_EQ(invoke("rename_project_entry", R"(,"relativePath":"docs/a.md","newName":"b.md")"),
              (harness::Answer{true, "null"}));
    // Deleting a non-empty folder with recursive null is refused; the same call with true
    // succeeds.
    EXPECT_EQ(
        invoke("delete_project_entry", R"(,"relativePath":"docs","recursive":null)"),
        (harness::Answer{false, text::fill(FOLDER_NOT_EMPTY_TEXT, "a pasta não está vazia")}));
    EXPECT_EQ(invoke("delete_project_entry", R"(,"relativePath":"docs","recursive":true)"),
              (harness::Answer{true, "null"}));
    EXPECT_EQ(invoke("get_git_context", ""), (harness::Answer{true, "null"}));
    // A blank root counts as no project, while a root that does not exist is reported as
    // unreachable.
    EXPECT_EQ(harness::invoke(app, "list_project_files", R"({"root":" "})"),
              (harness::Answer{false, std::string(NO_PROJECT_TEXT)}));
    EXPECT_EQ(harness::invoke(app, "get_git_context", R"({"root":"/nonexistent/x"})"),
              (harness::Answer{false, std::string(PROJECT_UNREACHABLE_TEXT)}));
}

// Bad input is answered with a text naming what is wrong with it, not with a neighbour's.
TEST_F(ProjectFilesCommands, BadInputIsNamedForWhatItIs) {
    tree.file("a.md", "# a").fifo("pipe.txt").folder("docs");
    // An unpaired surrogate escape, which the JSON parser rejects with words mentioning a hex
    // escape.
    const std::string lone = R"("\ud800")";
    // The argument reader's text for the argument at fault, up to the parser's own words.
    auto about = [](std::string_view command, std::string_view key) {
        // An empty detail gives the text up to ": ", which the loop matches as a prefix plus a
        // check for the parser's hex escape wording.
        return invalid_args_text(command, key, "");
    };
    struct Case {
        std::string command;
        std::string fields;
        std::string expected;  // the whole refusal, or its start when it ends in ": "
    };
    // pipe.txt is a FIFO and is refused as not regular; docs is a folder and is refused as not a
    // file.
    const Case cases[] = {
        {"read_project_file", R"(,"relativePath":"pipe.txt")",
         std::string(PREVIEW_NOT_REGULAR_TEXT)},
        {"read_project_file", R"(,"relativePath":"docs")", std::string(PREVIEW_NOT_FILE_TEXT)},
        {"read_project_file", ",\"relativePath\":" + lone,
         about("read_project_file", "relativePath")},
        {"write_project_file", R"(,"relativePath":"a.md","text":)" + lone,
         about("write_project_file", "text")},
        {"rename_project_entry", R"(,"relativePath":"a.md","newName":)" + lone,
         about("rename_project_entry", "newName")},
        {"rename_project_entry", R"(,"relativePath":"a.md","newName":"\ud800x")",
         about("rename_project_entry", "newName")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + c.fields);
        harness::Answer answer = invoke(c.command, c.fields);
        EXPECT_FALSE(answer.ok);
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(answer.text.starts_with(c.expected) &&
                        answer.text.find("hex escape") != std::string::npos)
                << answer.text;
        else
            EXPECT_EQ(answer.text, c.expected);
    }
    // Whichever argument is read first, the text names the one at fault.
    auto first = harness::invoke(
        app, "rename_project_entry",
        R"({"newName":"\ud800","root":")" + tree.root().string() + R"(","relativePath":"a.md"})");
    EXPECT_TRUE(first.text.starts_with(about("rename_project_entry", "newName"))) << first.text;
    // Broken outside every value, the payload is still reported on the argument read.
    EXPECT_EQ(harness::invoke(app, "read_project_file", R"({"root":"x",})"),
              (harness::Answer{false, invalid_args_text("read_project_file", "root",
                                                        "trailing comma at line 1 column 13")}));
    // None of the refused commands changed a.md.
    EXPECT_EQ(tree.read("a.md"), "# a");
}

TEST_F(ProjectFilesCommands, OpeningRefusesWhatMayRunCode) {
    // Refused: a .PS1 script despite its upper-case extension, a .desktop launcher, an executable
    // starting with #! and one starting with the ELF magic.
    tree.file("run.PS1", "x").file("app.desktop", "x").file("tool", "#!/bin/sh\n", 0755);
    tree.file("prog",
              "\x7f"
              "ELF\x02",
              0755)
        .file("notes.txt", "x")
        .file("plain", "data", 0755);
    // ../outside.txt lands in the tree's parent, outside the project root.
    tree.file("README", "x").file("page.html", "x").folder("src").file("../outside.txt", "x");
    for (const char* name : {"run.PS1", "app.desktop", "tool", "prog"}) {
        EXPECT_EQ(invoke("open_project_file", std::string(R"(,"relativePath":")") + name + "\""),
                  (harness::Answer{false, std::string(MAY_RUN_CODE_TEXT)}))
            << name;
    }
    // A folder, or the empty path, is refused with a request to choose a file.
    for (const char* name : {"src", ""}) {
        EXPECT_EQ(invoke("open_project_file", std::string(R"(,"relativePath":")") + name + "\""),
                  (harness::Answer{false, std::string(CHOOSE_A_FILE_TEXT)}))
            << name;
    }
    EXPECT_EQ(invoke("open_project_file", R"(,"relativePath":"../outside.txt")"),
              (harness::Answer{false, std::string(OUTSIDE_PROJECT_TEXT)}));
    // Allowed: plain is executable but has neither #! nor an ELF header, and files without an
    // extension or with .html open too.
    for (const char* name : {"notes.txt", "README", "page.html", "plain"}) {
        EXPECT_EQ(invoke("open_project_file", std::string(R"(,"relativePath":")") + name + "\""),
                  (harness::Answer{true, "null"}))
            << name;
    }
    // Only the allowed files reach the opener, in the order they were opened; no refused one does.
    EXPECT_EQ(opener->calls,
              (std::vector<std::string>{
                  "open " + (tree / "notes.txt").string(), "open " + (tree / "README").string(),
                  "open " + (tree / "page.html").string(), "open " + (tree / "plain").string()}));
}

TEST_F(ProjectFilesCommands, LocationShowsItemsAndFolders) {
    tree.file("src/main.rs", "x");
    // With no relativePath the root is revealed as a folder; a file is revealed as an item.
    EXPECT_EQ(invoke("open_project_location", ""), (harness::Answer{true, "null"}));
    EXPECT_EQ(invoke("open_project_location", R"(,"relativePath":"src/main.rs")"),
              (harness::Answer{true, "null"}));
    EXPECT_EQ(opener->calls, (std::vector<std::string>{"folder " + tree.root().string(),
                                                       "item " + (tree / "src/main.rs").string()}));
    // With reveal failing, the opener's message is appended to REVEAL_FAILED_PREFIX.
    opener->fail_reveal = true;
    EXPECT_EQ(invoke("open_project_location", R"(,"relativePath":null)"),
              (harness::Answer{false, std::string(REVEAL_FAILED_PREFIX) + "no bus"}));
}

}  // namespace
}  // namespace velmo::files
