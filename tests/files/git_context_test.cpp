// The git context against real repositories made by the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "files/files.hpp"
#include "platform/process.hpp"
#include "project_tree.hpp"

namespace velmo::files {
namespace {

using testing::ProjectTree;
namespace fs = std::filesystem;

// Fixture giving each test its own temporary tree and a git environment cut off from the user's
// setup, shared by the helper's git runs and by read_git_context.
class GitContextTest : public ::testing::Test {
  protected:
    GitContextTest() {
        // HOME is moved to the temporary base so no personal git configuration is read, and
        // GIT_CONFIG_NOSYSTEM skips the system one. The fixed identity lets commits succeed
        // without any configuration, and the fixed dates make them repeatable.
        platform::Environment::Map vars = platform::Environment::from_process().vars();
        vars["HOME"] = tree.base().string();
        vars["GIT_CONFIG_NOSYSTEM"] = "1";
        vars["GIT_AUTHOR_NAME"] = vars["GIT_COMMITTER_NAME"] = "Tester";
        vars["GIT_AUTHOR_EMAIL"] = vars["GIT_COMMITTER_EMAIL"] = "t@example.com";
        vars["GIT_AUTHOR_DATE"] = vars["GIT_COMMITTER_DATE"] = "2024-01-01T00:00:00Z";
        options.environment = platform::Environment(std::move(vars));
    }

    // Runs git in `folder` (relative to the base folder) and fails the test when it fails.
    std::string git(const std::string& folder, std::vector<std::string> args) {
        // Uses the same environment the context reader gets, so both see one configuration.
        platform::Command command;
        command.program = "git";
        command.args = std::move(args);
        command.env = options.environment;
        command.cwd = tree.base() / folder;
        auto run = platform::run_capture(command, {});
        // EXPECT rather than ASSERT, so a failed step is reported and the test goes on. The
        // message is git's stderr, or the spawn error when git could not run at all.
        EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
        return run ? run->stdout_text : std::string();
    }
    // Writes the file's own name as its content, then stages and commits it with that name as the
    // message.
    void commit(const std::string& folder, const std::string& file) {
        std::ofstream(tree.base() / folder / file) << file;
        git(folder, {"add", file});
        git(folder, {"commit", "-q", "-m", file});
    }
    // Both an error and an absent context fail the test. A default GitContext is then returned, so
    // later checks fail instead of dereferencing nothing.
    GitContext context(const fs::path& folder) {
        auto read = read_git_context(folder.string(), options);
        EXPECT_TRUE(read) << read.error();
        EXPECT_TRUE(read && *read) << "no context";
        return read && *read ? **read : GitContext{};
    }

    ProjectTree tree;
    GitOptions options;
};

TEST_F(GitContextTest, BranchesUpstreamsAndCounts) {
    // The repository is made as "p" under the base folder, the folder the tests use as the project
    // root.
    git("", {"init", "-q", "-b", "main", "p"});
    // No commits yet.
    GitContext fresh = context(tree.root());
    // Before the first commit the branch is unborn, yet its name is still reported.
    EXPECT_EQ(fresh.branch, "main");
    EXPECT_FALSE(fresh.detached);
    EXPECT_EQ(fresh.changedFiles, 0u);
    EXPECT_EQ(fresh.repoRoot, tree.root().string());

    commit("p", "a.txt");
    commit("p", "b.txt");
    git("", {"init", "-q", "--bare", "-b", "main", "remote.git"});
    git("p", {"remote", "add", "origin", (tree.base() / "remote.git").string()});
    // -u sets origin/main as upstream, so git's branch line now also names the upstream.
    git("p", {"push", "-q", "-u", "origin", "main"});
    GitContext tracked = context(tree.root());
    EXPECT_EQ(tracked.branch, "main");
    EXPECT_EQ(tracked.changedFiles, 0u);
    EXPECT_FALSE(tracked.isWorktree);

    // Ahead and behind: the branch name is only what comes before "...".
    git("p", {"reset", "-q", "--hard", "HEAD~1"});
    // The reset drops b.txt's commit and c.txt adds another, leaving main one ahead of and one
    // behind origin/main.
    commit("p", "c.txt");
    std::ofstream(tree / "a.txt") << "changed";
    std::ofstream(tree / "c.txt") << "changed";
    std::ofstream(tree / "new.txt") << "untracked";
    GitContext diverged = context(tree.root());
    EXPECT_EQ(diverged.branch, "main");
    // The three are modified a.txt, modified c.txt and untracked new.txt, each counted once.
    EXPECT_EQ(diverged.changedFiles, 3u);

    // A subfolder as the project: the repository's top folder is reported.
    tree.folder("sub");
    EXPECT_EQ(context(tree / "sub").repoRoot, tree.root().string());

    git("p", {"checkout", "-q", "--detach", "HEAD"});
    const std::string short_id = git("p", {"rev-parse", "--short", "HEAD"});
    GitContext detached = context(tree.root());
    // rev-parse ends its output with a newline, so the id is cut at the first '\n' before it is
    // compared.
    EXPECT_EQ(detached.branch, "HEAD · " + short_id.substr(0, short_id.find('\n')));
    EXPECT_TRUE(detached.detached);

    git("p", {"checkout", "-q", "main"});
    git("p", {"branch", "-q", "other"});
    // A linked worktree of branch "other" outside the repository folder; reading from it sets
    // isWorktree.
    git("p", {"worktree", "add", "-q", (tree.base() / "wt").string(), "other"});
    GitContext linked = context(tree.base() / "wt");
    EXPECT_TRUE(linked.isWorktree);
    EXPECT_EQ(linked.branch, "other");
}

TEST_F(GitContextTest, NoRepositoryNoGitAndAHungGitGiveNull) {
    tree.file("x.txt", "x");
    // No git init has run yet, so the root is outside any repository: success with no context.
    auto outside = read_git_context(tree.root().string(), options);
    ASSERT_TRUE(outside) << outside.error();
    EXPECT_EQ(*outside, std::nullopt);
    // A blank project text is an error, unlike having no repository.
    EXPECT_EQ(read_git_context("  ", options).error(), NO_PROJECT_TEXT);

    git("", {"init", "-q", "-b", "main", "p"});
    GitOptions without_git = options;
    // With git not on PATH, the reader answers no context rather than an error.
    without_git.environment = options.environment.with_changes({{"PATH", "/nonexistent"}}, {});
    EXPECT_EQ(*read_git_context(tree.root().string(), without_git), std::nullopt);

    // A git that never answers is given up at the time limit.
    tree.file("../bin/git", "#!/bin/sh\nexec /bin/sleep 600\n", 0755);
    GitOptions hung = options;
    hung.environment =
        options.environment.with_changes({{"PATH", (tree.base() / "bin").string()}}, {});
    hung.time_limit = std::chrono::milliseconds(200);
    EXPECT_EQ(*read_git_context(tree.root().string(), hung), std::nullopt);
}

// The repository's own configuration must not make git run a command of its choosing.
TEST_F(GitContextTest, RepositoryFsmonitorNeverRuns) {
    git("", {"init", "-q", "-b", "main", "p"});
    commit("p", "a.txt");
    const fs::path marker = tree.base() / "marker";
    tree.file("../hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
    // The hook would create the marker if git ran it during the read.
    git("p", {"config", "core.fsmonitor", (tree.base() / "hook.sh").string()});
    EXPECT_EQ(context(tree.root()).branch, "main");
    // The read succeeded above, so an absent marker shows the hook was not run.
    EXPECT_FALSE(fs::exists(marker));
}

// A localised git prints its branch line in the user's language; the context must not.
TEST_F(GitContextTest, BranchUnderAPortugueseLocale) {
    const fs::path locales = tree.base() / "locales";
    fs::create_directories(locales);
    const std::string make =
        "localedef -i pt_PT -f UTF-8 '" + (locales / "pt_PT.UTF-8").string() + "' >/dev/null 2>&1";
    // The locale is built into a private folder, and the test is skipped where localedef cannot
    // build it.
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot build pt_PT.UTF-8";
    git("", {"init", "-q", "-b", "main", "p"});
    // LC_ALL and LANGUAGE are removed because either would take precedence over LANG.
    options.environment = options.environment.with_changes(
        {{"LOCPATH", locales.string()}, {"LANG", "pt_PT.UTF-8"}}, {"LC_ALL", "LANGUAGE"});
    GitContext fresh = context(tree.root());
    EXPECT_EQ(fresh.branch, "main");
}

}  // namespace
}  // namespace velmo::files
