// The project folder guard, listing, preview and editing on real temporary trees.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <csignal>
#include <future>

#include "files/files.hpp"
#include "project_tree.hpp"

namespace velmo::files {
namespace {

using testing::ProjectTree;
namespace fs = std::filesystem;

// Gives "(ok)" on success, so comparing a success with a failure text fails with a readable value.
std::string error_of(const auto& result) {
    return result ? std::string("(ok)") : result.error();
}

TEST(ProjectFilesGuard, RootTexts) {
    ProjectTree tree;
    tree.file("a.txt", "x");
    const std::string root = tree.root().string();
    // Only whitespace counts as no project at all.
    EXPECT_EQ(error_of(resolve_project_root("  \t")), NO_PROJECT_TEXT);
    // Surrounding whitespace, a newline included, is trimmed before resolving.
    EXPECT_EQ(*resolve_project_root(" " + root + "\n"), tree.root());
    EXPECT_EQ(error_of(resolve_project_root(root + "/a.txt")), PROJECT_NOT_FOLDER_TEXT);
    EXPECT_EQ(error_of(resolve_project_root(root + "/missing")), PROJECT_UNREACHABLE_TEXT);
    // A NUL must not shorten the root to the folder before it.
    EXPECT_EQ(error_of(resolve_project_root(root + std::string("\0/x", 3))),
              PROJECT_UNREACHABLE_TEXT);
}

TEST(ProjectFilesGuard, EntryTexts) {
    ProjectTree tree;
    // "../sibling/x" creates a file beside the root, outside the project.
    tree.file("README.md", "r").folder("src").file("../sibling/x", "outside");
    // "p2" begins with the root's own folder name "p", which tests that containment is decided by
    // whole components, not by a string prefix.
    tree.file("../p2/inside-p2.txt", "p2");
    tree.link("out", tree.base() / "sibling").link("dangling", tree.base() / "nothing");
    tree.link("in", "src");
    const fs::path root = tree.root();
    struct Case {
        std::string relative;
        std::string expected;  // a path below the root, or a failure text
    };
    // Success rows give the path below the root ("" for the root itself); failure rows give the
    // error text. Note "in" resolves to its target "src", and "out/x" escapes through a link.
    const Case cases[] = {
        {"", ""},
        {" . ", ""},
        {"src/..", ""},
        {"src/../README.md", "README.md"},
        {"in", "src"},
        {"../sibling", std::string(OUTSIDE_PROJECT_TEXT)},
        {"../nothing-here", std::string(ENTRY_MISSING_TEXT)},
        {"../p2/inside-p2.txt", std::string(OUTSIDE_PROJECT_TEXT)},
        {"/etc/passwd", std::string(ABSOLUTE_PATH_TEXT)},
        {"out/x", std::string(OUTSIDE_PROJECT_TEXT)},
        {"dangling", std::string(ENTRY_MISSING_TEXT)},
        {std::string("README.md\0/x", 12), std::string(ENTRY_MISSING_TEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        auto entry = resolve_project_entry(root, c.relative);
        // The same expected field is compared against the display path or against the error,
        // whichever the result holds.
        if (entry) {
            EXPECT_EQ(relative_display_path(root, *entry), c.expected);
        } else {
            EXPECT_EQ(entry.error(), c.expected);
        }
    }
    // "/p2" is not inside "/p", and a parent is never inside its child.
    EXPECT_TRUE(is_within("/p", "/p/x"));
    EXPECT_FALSE(is_within("/p", "/p2"));
    EXPECT_FALSE(is_within("/p/x", "/p"));
}

TEST(ProjectFilesGuard, KindsLanguagesAndExtensions) {
    struct Case {
        std::string name;
        std::string kind;
        std::optional<std::string> language;
    };
    // Extensions are lowercased, non-ASCII letters too ("ÀB" to "àb"), and only the last one
    // counts ("gz"). "memo." has an empty extension, giving language "" rather than none.
    // "Makefile" and ".env" have no extension at all.
    const Case cases[] = {
        {"notes.md", "markdown", "markdown"},
        {"photo.JPEG", "image", "jpeg"},
        {"logo.svg", "image", "svg"},
        {"archive.tar.gz", "archive", "gz"},
        {"memo.", "unknown", ""},
        {"Makefile", "unknown", std::nullopt},
        {".env", "unknown", std::nullopt},
        {"local.env", "text", "env"},
        {"main.RS", "text", "rust"},
        {"run.PS1", "text", "powershell"},
        {"app.exe", "unknown", "exe"},
        {"doc.PDF", "pdf", "pdf"},
        {"ÉCRIT.MD", "markdown", "markdown"},
        {"x.ÀB", "unknown", "àb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify_file_kind(c.name), c.kind);
        EXPECT_EQ(preview_language(c.name), c.language);
    }
    // ".." is not an extension, while a folder-like name such as "styles.d" still has one.
    EXPECT_EQ(lowercase_extension("a/.."), std::nullopt);
    EXPECT_EQ(lowercase_extension("styles.d"), "d");
}

#if VELMO_TEST_HOOKS
// A folder swapped for a link to the outside after the guard passed is refused when it is opened.
TEST(ProjectFilesGuard, LinkSwappedAfterTheCheckIsRefused) {
    ProjectTree tree;
    // The secret file sits beside the root with the same relative name as the file inside.
    tree.file("src/a.md", "inside").file("../secret/a.md", "secret");
    // The hook runs at the "files:guarded" step, after the checks pass and before the entry is
    // opened, putting a link to the outside folder where src was.
    platform::fault_seam::on_step("files:guarded", [&] {
        fs::rename(tree / "src", tree / "src-old");
        fs::create_symlink(tree.base() / "secret", tree / "src");
    });
    const std::string root = tree.root().string();
    EXPECT_EQ(error_of(preview_project_file(root, "src/a.md")), OUTSIDE_PROJECT_TEXT);
    // The hook stays registered until the reset, so src is restored before each call and the hook
    // swaps it again during that call.
    fs::remove(tree / "src");
    fs::rename(tree / "src-old", tree / "src");
    EXPECT_EQ(error_of(list_project_directory(root, "src")), OUTSIDE_PROJECT_TEXT);
    fs::remove(tree / "src");
    fs::rename(tree / "src-old", tree / "src");
    EXPECT_EQ(error_of(save_project_text_file(root, "src/a.md", "changed")), OUTSIDE_PROJECT_TEXT);
    platform::fault_seam::reset();
    // The refused save left the outside file untouched.
    EXPECT_EQ(tree.read("../secret/a.md"), "secret");
}
#endif

std::vector<std::string> names_of(const ProjectDirectoryListing& listing) {
    std::vector<std::string> names;
    for (const auto& e : listing.entries) names.push_back(e.name);
    return names;
}

TEST(ProjectFilesListing, CapAndSkippedFolders) {
    ProjectTree tree;
    // 500 files plus a node_modules folder, which is skipped and so does not count toward the cap.
    for (int i = 0; i < 500; ++i) tree.file("many/f" + std::to_string(i) + ".txt", "");
    tree.folder("many/node_modules/x");
    const std::string root = tree.root().string();
    auto listing = list_project_directory(root, "many");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->entries.size(), 500u);
    EXPECT_FALSE(listing->truncated);
    // Now 501 candidates: the listing stops at 500 and sets truncated.
    tree.file("many/one-more.txt", "");
    listing = list_project_directory(root, "many");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->entries.size(), 500u);
    EXPECT_TRUE(listing->truncated);
    EXPECT_EQ(listing->path, "many");
    // Entry paths include the listed folder's own path.
    EXPECT_EQ(listing->entries[0].relative_path.substr(0, 5), "many/");
}

TEST(ProjectFilesListing, EntriesSortedWithTheirFields) {
    ProjectTree tree;
    tree.folder("src").file("README.md", "# r").file("package.json", "{}").folder("assets");
    tree.file("a.txt", "abc").folder("Build").file("dist", "").folder(".git");
    tree.folder("styles.d").link("node_modules", "src").fifo("pipe");
    auto listing = list_project_directory(tree.root().string(), "");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->path, "");
    // Folders come first, then everything else, each group sorted without regard to case ("Build"
    // falls between "assets" and "src"). The .git folder is not listed.
    EXPECT_EQ(names_of(*listing),
              (std::vector<std::string>{"assets", "Build", "src", "styles.d", "a.txt", "dist",
                                        "node_modules", "package.json", "pipe", "README.md"}));
    auto find = [&](std::string_view name) {
        for (const auto& e : listing->entries)
            if (e.name == name) return e;
        // A default entry for a missing name, so the checks fail rather than crash.
        return ProjectFileEntry{};
    };
    EXPECT_EQ(find("a.txt").size, 3u);
    EXPECT_EQ(find("a.txt").extension, "txt");
    EXPECT_EQ(find("styles.d").kind, "directory");
    EXPECT_EQ(find("styles.d").size, std::nullopt);
    // A folder still gets an extension from its name, but no size.
    EXPECT_EQ(find("styles.d").extension, "d");
    // The node_modules link is listed as an entry of unknown kind without following it, though its
    // target is a folder.
    EXPECT_EQ(find("node_modules").kind, "unknown");
    EXPECT_EQ(find("node_modules").size, std::nullopt);
    EXPECT_EQ(find("pipe").size, std::nullopt);
    EXPECT_EQ(find("README.md").kind, "markdown");
}

TEST(ProjectFilesListing, AWorktreesGitFileIsNotListedWhileOtherSkippedNamesAsFilesAre) {
    ProjectTree tree;
    tree.file(".git", "gitdir: /elsewhere/.git/worktrees/w\n").file("vendor", "").file("a.txt", "");
    auto listing = list_project_directory(tree.root().string(), "");
    ASSERT_TRUE(listing) << listing.error();
    // The worktree's .git file is left out, while a plain file named vendor is listed.
    EXPECT_EQ(names_of(*listing), (std::vector<std::string>{"a.txt", "vendor"}));
}

TEST(ProjectFilesListing, ThroughAFolderLinkAndOnAFile) {
    ProjectTree tree;
    tree.file("src/app/main.rs", "fn main() {}").link("shortcut", "src/app");
    const std::string root = tree.root().string();
    auto listing = list_project_directory(root, "shortcut");
    ASSERT_TRUE(listing) << listing.error();
    // Listing through a link reports the resolved path, and the entries lie beneath it.
    EXPECT_EQ(listing->path, "src/app");
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].relative_path, "src/app/main.rs");
    EXPECT_EQ(error_of(list_project_directory(root, "src/app/main.rs")), NOT_A_FOLDER_TEXT);
}

TEST(ProjectFilesPreview, SizeLimitsOnSparseFiles) {
    ProjectTree tree;
    // Sparse files reach the limits without writing real data: exactly the limit passes and one
    // byte more is refused.
    tree.sparse("exact.txt", TEXT_PREVIEW_LIMIT_BYTES);
    tree.sparse("over.txt", TEXT_PREVIEW_LIMIT_BYTES + 1);
    tree.sparse("exact.pdf", BASE64_PREVIEW_LIMIT_BYTES);
    tree.sparse("over.pdf", BASE64_PREVIEW_LIMIT_BYTES + 1);
    const std::string root = tree.root().string();
    auto text = preview_project_file(root, "exact.txt");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->text->size(), TEXT_PREVIEW_LIMIT_BYTES);
    EXPECT_EQ(error_of(preview_project_file(root, "over.txt")),
              "O arquivo é grande demais para a prévia (limite de 4 MB).");
    auto pdf = preview_project_file(root, "exact.pdf");
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(pdf->size, BASE64_PREVIEW_LIMIT_BYTES);
    // 69,905,068 is 4 × ⌈52,428,800 / 3⌉, the base64 length of 50 MiB, the limit the refusal text
    // names.
    EXPECT_EQ(pdf->content_base64->size(), 69'905'068u);
    EXPECT_EQ(pdf->text, std::nullopt);
    EXPECT_EQ(error_of(preview_project_file(root, "over.pdf")),
              "O arquivo é grande demais para a prévia (limite de 50 MB).");
}

TEST(ProjectFilesPreview, ContentKindsAndRefusals) {
    ProjectTree tree;
    // The empty png yields empty base64 rather than none. The BOM and CRLF come back byte for
    // byte. Latin-1 bytes are refused as not UTF-8.
    tree.file("empty.png", "").file("bom.md", "\xEF\xBB\xBF# t\r\n").file("latin1.txt", "caf\xE9");
    tree.file(".env", "A=1").file("sub/logo.bin", "\x01\x02\x03").fifo("pipe").folder("dir");
    const std::string root = tree.root().string();
    auto png = preview_project_file(root, "empty.png");
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->content_base64, "");
    EXPECT_EQ(png->kind, "image");
    auto bom = preview_project_file(root, "bom.md");
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->text, "\xEF\xBB\xBF# t\r\n");
    EXPECT_EQ(bom->content_base64, std::nullopt);
    EXPECT_EQ(error_of(preview_project_file(root, "latin1.txt")), NOT_UTF8_TEXT);
    auto env = preview_project_file(root, ".env");
    ASSERT_TRUE(env);
    // ".env" has no extension, so its bytes "A=1" come back as base64 and no language is given.
    EXPECT_EQ(env->content_base64, "QT0x");
    EXPECT_EQ(env->language, std::nullopt);
    auto bin = preview_project_file(root, "sub/logo.bin");
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->relative_path, "sub/logo.bin");
    EXPECT_EQ(bin->name, "logo.bin");
    // The bytes 01 02 03 encode to "AQID".
    EXPECT_EQ(bin->content_base64, "AQID");

    // A socket, a FIFO (no writer: a read would block) and a folder are refused at once.
    const std::string socket_path = (tree / "sock").string();
    // Binding creates a socket file at "sock". The socket never listens.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The three calls run on a separate thread and must all finish within the two-minute wait.
    auto refused = std::async(std::launch::async, [&] {
        return std::vector<std::string>{error_of(preview_project_file(root, "pipe")),
                                        error_of(preview_project_file(root, "sock")),
                                        error_of(preview_project_file(root, "dir"))};
    });
    ASSERT_EQ(refused.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    // The FIFO and the socket give the not-regular text; the folder gives the not-a-file text.
    EXPECT_EQ(refused.get(), (std::vector<std::string>{std::string(PREVIEW_NOT_REGULAR_TEXT),
                                                       std::string(PREVIEW_NOT_REGULAR_TEXT),
                                                       std::string(PREVIEW_NOT_FILE_TEXT)}));
    ::close(sock);
}

TEST(ProjectFilesEditing, SaveLimitsKindsAndBytes) {
    ProjectTree tree;
    // notes.txt starts with mode 0640, which the save must keep.
    tree.file("notes.txt", "old", 0640).file("logo.svg", "<svg/>").file("Makefile", "all:");
    const std::string root = tree.root().string();
    // The size is refused even with no project given.
    EXPECT_EQ(error_of(save_project_text_file("", "x.txt", std::string(EDIT_LIMIT_BYTES + 1, 'a'))),
              EDIT_TOO_LARGE_TEXT);
    // Exactly the limit is accepted.
    const std::string full(EDIT_LIMIT_BYTES, 'a');
    ASSERT_TRUE(save_project_text_file(root, "notes.txt", full));
    EXPECT_EQ(tree.read("notes.txt"), full);
    // Line endings are written as given, CRLF included.
    ASSERT_TRUE(save_project_text_file(root, "notes.txt", "a\r\nb\n"));
    EXPECT_EQ(tree.read("notes.txt"), "a\r\nb\n");
    EXPECT_EQ(fs::status(tree / "notes.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Empty content is a valid save.
    ASSERT_TRUE(save_project_text_file(root, "notes.txt", ""));
    EXPECT_EQ(tree.read("notes.txt"), "");
    // An svg, a name with no extension and the root are all refused as not editable.
    for (const char* name : {"logo.svg", "Makefile", "."})
        EXPECT_EQ(error_of(save_project_text_file(root, name, "x")), NOT_EDITABLE_TEXT) << name;
    // A missing file is not created by saving.
    EXPECT_EQ(error_of(save_project_text_file(root, "missing.md", "x")), ENTRY_MISSING_TEXT);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.root()), fs::directory_iterator()), 3);
}

// The save writes the link's target, and the link itself stays a link.
TEST(ProjectFilesEditing, SaveThroughALinkKeepsTheLink) {
    ProjectTree tree;
    tree.file("docs/real.md", "old").link("alias.md", "docs/real.md");
    ASSERT_TRUE(save_project_text_file(tree.root().string(), "alias.md", "new"));
    EXPECT_TRUE(fs::is_symlink(tree / "alias.md"));
    EXPECT_EQ(tree.read("docs/real.md"), "new");
}

// A write that fails half-way (the file size limit of a child process) leaves the old file whole.
TEST(ProjectFilesEditing, FailedSaveLeavesTheOldContent) {
    ProjectTree tree;
    tree.file("notes.md", "precious");
    const std::string root = tree.root().string();
    // Forked so the file size limit applies only to the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes the oversized write fail with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 1024 bytes, far below the 100,000 written below.
        rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = save_project_text_file(root, "notes.md", std::string(100'000, 'x'));
        // The child passes only if the save was refused with the save-failure text.
        const bool ok = !saved && saved.error().starts_with("Não foi possível salvar o arquivo: ");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child's exit status carries its verdict back, since gtest checks in the child would not
    // be reported.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tree.read("notes.md"), "precious");
    // One entry only: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.root()), fs::directory_iterator()), 1);
}

TEST(ProjectFilesEditing, RenameRules) {
    ProjectTree tree;
    tree.file("docs/draft.md", "d").file("docs/other.md", "o").link("docs/ghost", "nothing");
    tree.file("target.md", "t").link("docs/alias", "../target.md");
    const std::string root = tree.root().string();
    // A name with a folder in it, "..", a blank name and a NUL are invalid. An existing sibling,
    // the entry's own current name and a dangling link all count as taken.
    const std::pair<std::string, std::string_view> refused[] = {
        {"docs/plan.md", NAME_WITH_FOLDERS_TEXT},
        {"..", INVALID_NAME_TEXT},
        {"  ", INVALID_NAME_TEXT},
        {std::string("a\0b", 3), INVALID_NAME_TEXT},
        {"other.md", NAME_TAKEN_TEXT},
        {"draft.md", NAME_TAKEN_TEXT},
        {"ghost", NAME_TAKEN_TEXT},
    };
    for (const auto& [name, text] : refused)
        EXPECT_EQ(error_of(rename_project_path(root, "docs/draft.md", name)), text) << name;
    EXPECT_EQ(error_of(rename_project_path(root, "", "x")), RENAME_ROOT_TEXT);
    // The new name is trimmed before use.
    ASSERT_TRUE(rename_project_path(root, "docs/draft.md", " plan.md "));
    EXPECT_EQ(tree.read("docs/plan.md"), "d");
    // A link is renamed itself; what it points to stays where it is.
    ASSERT_TRUE(rename_project_path(root, "docs/alias", "alias2"));
    EXPECT_TRUE(fs::is_symlink(tree / "docs/alias2"));
    EXPECT_EQ(tree.read("target.md"), "t");
}

#if VELMO_TEST_HOOKS
TEST(ProjectFilesEditing, RenameNeverReplacesATargetMadeMeanwhile) {
    ProjectTree tree;
    tree.file("a.md", "a");
    // The hook creates b.md after the rename's checks have passed; the rename must still refuse
    // rather than replace it.
    platform::fault_seam::on_step("files:before-rename", [&] { tree.file("b.md", "late"); });
    EXPECT_EQ(error_of(rename_project_path(tree.root().string(), "a.md", "b.md")), NAME_TAKEN_TEXT);
    platform::fault_seam::reset();
    EXPECT_EQ(tree.read("a.md"), "a");
    EXPECT_EQ(tree.read("b.md"), "late");
}
#endif

TEST(ProjectFilesEditing, DeleteRules) {
    ProjectTree tree;
    tree.file("full/x.txt", "x").folder("empty").file("kept/file.md", "k");
    tree.link("to-kept", "kept").link("to-file", "kept/file.md");
    // tree/escape is a link inside the project that points to a folder outside it.
    tree.file("../outside/precious.txt", "p").link("tree/escape", tree.base() / "outside");
    tree.file("tree/a/b.txt", "b");
    const std::string root = tree.root().string();
    // The root is refused even when deletion is recursive.
    EXPECT_EQ(error_of(delete_project_path(root, ".", true)), DELETE_ROOT_TEXT);
    // Without recursion a non-empty folder is refused, and its content stays.
    const std::string refused = error_of(delete_project_path(root, "full", false));
    EXPECT_TRUE(refused.starts_with("A pasta não está vazia ou não pode ser excluída: "))
        << refused;
    EXPECT_TRUE(tree.exists("full/x.txt"));
    // An empty folder needs no recursion.
    ASSERT_TRUE(delete_project_path(root, "empty", false));
    EXPECT_FALSE(tree.exists("empty"));
    ASSERT_TRUE(delete_project_path(root, "full", true));
    EXPECT_FALSE(tree.exists("full"));
    // Links go, never what they point to.
    ASSERT_TRUE(delete_project_path(root, "to-kept", true));
    ASSERT_TRUE(delete_project_path(root, "to-file", false));
    EXPECT_FALSE(tree.exists("to-kept"));
    EXPECT_FALSE(tree.exists("to-file"));
    EXPECT_EQ(tree.read("kept/file.md"), "k");
    // Deleting tree does not follow its escape link, so the outside file stays.
    ASSERT_TRUE(delete_project_path(root, "tree", true));
    EXPECT_FALSE(tree.exists("tree"));
    EXPECT_EQ(tree.read("../outside/precious.txt"), "p");
}

}  // namespace
}  // namespace velmo::files
