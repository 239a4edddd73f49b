// The GIO desktop opener on a private session bus (the test runs under dbus-run-session): the
// file manager through a stand-in owning org.freedesktop.FileManager1, and default applications
// through a recorder made the default handler in temporary XDG folders.
#include "platform/desktop/opener.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "files/files.hpp"
#include "platform/desktop/gerror_text.hpp"
#include "platform/process.hpp"
#include "project_tree.hpp"

namespace velmo::files {
namespace {

using testing::ProjectTree;
namespace fs = std::filesystem;

// Waits (bounded) until the file at `path` holds what `complete` accepts, and answers its text
// (what it holds at the limit otherwise): the writers here create a file before they write it.
template <class Complete>
std::string wait_for_text(const fs::path& path, Complete complete) {
    // Bounded at two minutes. The file is reread whole on each pass, and a file that does not
    // exist yet reads as empty text.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);;) {
        std::ifstream in(path);
        std::string text(std::istreambuf_iterator<char>(in), {});
        // The text is tested before the deadline, so the last read is still what gets returned at
        // the limit.
        if (complete(text) || std::chrono::steady_clock::now() >= until) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The text once it holds `lines` whole lines.
std::string wait_for_lines(const fs::path& path, std::size_t lines) {
    return wait_for_text(path, [&](const std::string& text) {
        // A trailing newline is required so a half-written last line is not counted: "a\nb" holds
        // only one whole line, not two.
        return text.ends_with('\n') &&
               static_cast<std::size_t>(std::ranges::count(text, '\n')) >= lines;
    });
}

// Children of this process that ended and were never reaped.
int zombie_children() {
    int zombies = 0;
    DIR* proc = ::opendir("/proc");
    // Entries that are not processes have no stat file and fail the getline below.
    while (dirent* entry = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name in parentheses may itself hold spaces or ')', so the fields are read
        // after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // After the name come the state letter and then the parent's pid.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent == ::getpid() && state == 'Z') ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

class OpenerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // GIO reads its application folders once: they are set before its first use.
        static ProjectTree xdg;
        home = new fs::path(xdg.base());
        fs::create_directories(*home / "data/applications");
        fs::create_directories(*home / "config");
        // rec.sh appends each argument it gets to "opened", one per line.
        std::ofstream(*home / "rec.sh") << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '"
                                        << (*home / "opened").string() << "'; done\n";
        fs::permissions(*home / "rec.sh", fs::perms::owner_all);
        // %f passes one local path per argument. The MIME types cover plain text, folders and
        // generic binary files.
        std::ofstream(*home / "data/applications/velmo-rec.desktop")
            << "[Desktop Entry]\nType=Application\nName=Rec\nExec=" << (*home / "rec.sh").string()
            << " %f\nMimeType=text/plain;inode/directory;application/octet-stream;\n";
        // Makes the recorder the default application for those three types.
        std::ofstream(*home / "config/mimeapps.list")
            << "[Default Applications]\ntext/plain=velmo-rec.desktop\n"
               "inode/directory=velmo-rec.desktop\napplication/octet-stream=velmo-rec.desktop\n";
        ::setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
    }

    // Spawns the recorder with the "calls" path. It returns only once "<calls>.ready" reads
    // "ready", which the recorder writes after it owns the bus name.
    void start_file_manager() {
        platform::Command command;
        command.program = VELMO_FILEMANAGER_RECORDER;
        command.args = {record.string()};
        command.env = platform::Environment::from_process();
        auto child = platform::spawn(command);
        ASSERT_TRUE(child) << child.error();
        file_manager = std::move(*child);
        ASSERT_EQ(wait_for_text(record.string() + ".ready",
                                [](const std::string& text) { return text == "ready"; }),
                  "ready");
    }
    // Waits for one recorded line, then removes the file so the next open starts from empty.
    std::string opened() {
        std::string text = wait_for_lines(*home / "opened", 1);
        fs::remove(*home / "opened");
        return text;
    }

    static inline fs::path* home = nullptr;
    ProjectTree tree;
    fs::path record = tree.base() / "calls";
    std::unique_ptr<platform::Child> file_manager;
    std::shared_ptr<platform::DesktopOpener> opener = desktop::make_desktop_opener();
};

TEST_F(OpenerTest, FileManagerReceivesEncodedUris) {
    start_file_manager();
    tree.file("minha pasta/ação.md", "x");
    const std::string root = tree.root().string();
    // Revealing a file becomes ShowItems; revealing with no file below becomes ShowFolders of the
    // root.
    ASSERT_TRUE(reveal_in_file_manager(root, std::string("minha pasta/ação.md"), *opener));
    ASSERT_TRUE(reveal_in_file_manager(root, std::nullopt, *opener));
    const std::string uri = "file://" + tree.root().string();
    // URIs carry the UTF-8 bytes percent-encoded: the space becomes %20, ç becomes %C3%A7 and ã
    // becomes %C3%A3.
    EXPECT_EQ(wait_for_lines(record, 2),
              "ShowItems " + uri + "/minha%20pasta/a%C3%A7%C3%A3o.md\nShowFolders " + uri + "\n");
    // "../x" does not exist, and that is what is reported.
    EXPECT_EQ(reveal_in_file_manager(root, std::string("../x"), *opener).error(),
              ENTRY_MISSING_TEXT);
}

// No file manager is started, so nothing owns the bus name and the folder holding the file is
// opened with the default application instead.
TEST_F(OpenerTest, WithoutFileManagerTheFolderOpens) {
    tree.file("notas.md", "x");
    ASSERT_TRUE(reveal_in_file_manager(tree.root().string(), std::string("notas.md"), *opener));
    EXPECT_EQ(opened(), tree.root().string() + "\n");
}

TEST_F(OpenerTest, DefaultApplicationOpensTextAndLeavesNoZombie) {
    tree.file("notas.txt", "x");
    ASSERT_TRUE(open_project_file_in_shell(tree.root().string(), "notas.txt", *opener));
    EXPECT_EQ(opened(), (tree / "notas.txt").string() + "\n");
    // The launched application may take a moment to end, so the count is polled for up to two
    // minutes until it reaches zero.
    int zombies = zombie_children();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         zombies > 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        zombies = zombie_children();
    }
    EXPECT_EQ(zombies, 0);
}

TEST(GErrorText, FileErrorsReadAsTheSystemsCauseAndTheRestAsTheCallersText) {
    const struct {
        GQuark domain;
        int code;
        const char* text;
    } cases[] = {
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "arquivo ou pasta não encontrado"},
        {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "permissão negada"},
        {G_IO_ERROR, G_IO_ERROR_NO_SPACE, "sem espaço livre no disco"},
        {G_FILE_ERROR, G_FILE_ERROR_NOTDIR, "não é uma pasta"},
        // No application for the type: the caller's own words, never GIO's English.
        {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "sem aplicativo"},
        {G_IO_ERROR, G_IO_ERROR_FAILED, "sem aplicativo"},
        {G_CONVERT_ERROR, G_CONVERT_ERROR_NOT_ABSOLUTE_PATH, "sem aplicativo"},
    };
    for (const auto& c : cases) {
        // The GLib message is the same English text in every case, so any expected text can come
        // only from the domain and code.
        GError* error = g_error_new_literal(c.domain, c.code, "English text from GLib");
        EXPECT_EQ(desktop::gerror_text(error, "sem aplicativo"), c.text) << c.code;
        g_error_free(error);
    }
    // With no error at all, the caller's text is the answer.
    EXPECT_EQ(desktop::gerror_text(nullptr, "sem aplicativo"), "sem aplicativo");
}

}  // namespace
}  // namespace velmo::files
