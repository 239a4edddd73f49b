// The git context of a project folder, asked of git alone.
#include <utility>
#include <vector>

#include "files/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velmo::files {

namespace fs = std::filesystem;

// The caller's environment is copied whole, so git is found on its PATH; the three variables in
// env_added are set on top of it.
std::optional<std::string> run_git(const fs::path& folder,
                                   std::initializer_list<std::string_view> args,
                                   const GitOptions& options) {
    platform::Command command;
    command.program = "git";
    // A repository's own core.fsmonitor would run a command of its choosing; optional locks
    // would contend with the agent's own git.
    command.args = {"--no-optional-locks", "-c", "core.fsmonitor=false"};
    for (std::string_view arg : args) command.args.emplace_back(arg);
    command.env = options.environment;
    // English output whatever the user's locale, so the branch line parses; never a prompt.
    command.env_added = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}, {"LANGUAGE", "C"}};
    command.cwd = folder;
    // With stdin at /dev/null, a git command that would read input gets end of file at once
    // instead of waiting out the time limit.
    command.stdin_mode = platform::Stdio::DEV_NULL;
    platform::CaptureLimits limits;
    limits.time_limit = options.time_limit;
    auto run = platform::run_capture(command, limits);
    // Failing to start, running past the limit and a nonzero exit all give nullopt, so callers
    // treat each one as "no answer" and cannot tell them apart.
    if (!run || run->timed_out || !run->status.success()) return std::nullopt;
    std::string output = text::to_valid_utf8(run->stdout_text);
    const std::string_view trimmed = text::trim_white_space(output);
    // Output that is all white space also counts as no answer, so a caller that gets a value
    // always gets a non-empty text; for example, a branch name from symbolic-ref is never blank.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

namespace {

// Splits at each LF and drops one CR that ends a line. The result always has at least one element:
// "" gives {""}, "a\r\nb" gives {"a", "b"}, and "a\n" gives {"a", ""}. The front() read of the
// status lines relies on this.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Gives the canonical form when the path exists, otherwise the text git printed, so two folders
// can still be compared by spelling.
fs::path canonical_or_printed(std::string_view printed) {
    auto canonical = platform::canonical_path(fs::path(std::string(printed)));
    return canonical ? std::move(*canonical) : fs::path(std::string(printed));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct Branch {
    std::string name;
    bool detached = false;
};

// "HEAD · " and the short commit id, when HEAD names a commit.
std::optional<Branch> detached_branch(const fs::path& folder, const GitOptions& options) {
    auto commit = run_git(folder, {"rev-parse", "--short", "HEAD"}, options);
    if (!commit) return std::nullopt;
    return Branch{"HEAD · " + *commit, true};
}

}  // namespace

Result<std::optional<GitContext>> read_git_context(std::string_view root,
                                                   const GitOptions& options) {
    auto folder = resolve_project_root(root);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const auto none = Result<std::optional<GitContext>>(std::nullopt);

    // One rev-parse prints three lines in the order asked: the top of the work tree, this tree's
    // git dir, and the common git dir, which --path-format=absolute makes absolute. Outside a
    // repository git fails and the context is none, not an error.
    auto dirs = run_git(*folder,
                        {"rev-parse", "--show-toplevel", "--absolute-git-dir",
                         "--path-format=absolute", "--git-common-dir"},
                        options);
    if (!dirs) return none;
    const auto lines = split_lines(*dirs);
    if (lines.size() < 3) return none;
    const std::string_view top = text::trim_white_space(lines[0]);
    const std::string_view git_dir = text::trim_white_space(lines[1]);
    const std::string_view common_dir = text::trim_white_space(lines[2]);
    if (top.empty() || git_dir.empty() || common_dir.empty()) return none;

    GitContext context;
    context.repoRoot = text::to_valid_utf8(canonical_or_printed(top).native());

    std::optional<Branch> branch;
    auto status =
        run_git(*folder, {"status", "--short", "--branch", "--untracked-files=normal"}, options);
    if (status) {
        const auto status_lines = split_lines(*status);
        const std::string_view first = status_lines.front();
        // The --branch header looks like "## main...origin/main [ahead 1]". A first line without
        // "## " leaves branch unset for the fallback below.
        if (first.size() >= 3 && first.starts_with("## ")) {
            const std::string_view rest = first.substr(3);
            bool usable = true;
            // A detached HEAD prints "## HEAD (no branch)". The name then comes from the short
            // commit id, and if that also fails the whole context is none.
            if (rest == "HEAD" || rest.starts_with("HEAD ")) {
                branch = detached_branch(*folder, options);
                if (!branch) return none;
            } else if (rest.starts_with("No commits yet on ")) {
                // The prefix is 18 bytes: "## No commits yet on main" gives rest "No commits yet
                // on main" and the name "main". LC_ALL=C keeps this text in English.
                branch = Branch{std::string(rest.substr(18)), false};
            } else {
                // The local name is the first space-delimited token before any "...", so
                // "main...origin/main [ahead 1]" gives "main".
                std::string_view local = rest.substr(0, rest.find("..."));
                std::size_t start = 0;
                while (start < local.size() && is_space(local[start])) ++start;
                std::size_t end = start;
                while (end < local.size() && !is_space(local[end])) ++end;
                if (end > start) {
                    branch = Branch{std::string(local.substr(start, end - start)), false};
                } else {
                    usable = false;
                }
            }
            if (usable) {
                // Each non-blank line after the header is one changed or untracked entry. The
                // count is set only when the header was usable.
                std::uint64_t changed = 0;
                for (std::size_t i = 1; i < status_lines.size(); ++i) {
                    if (!text::trim_white_space(status_lines[i]).empty()) ++changed;
                }
                context.changedFiles = changed;
            }
        }
    }
    // Reached when status failed or its header held no name. changedFiles stays empty here.
    // symbolic-ref --quiet fails without output on a detached HEAD, which then falls back to the
    // commit id.
    if (!branch) {
        context.changedFiles.reset();
        if (auto name = run_git(*folder, {"symbolic-ref", "--quiet", "--short", "HEAD"}, options)) {
            branch = Branch{std::move(*name), false};
        } else {
            branch = detached_branch(*folder, options);
            if (!branch) return none;
        }
    }
    context.branch = text::to_valid_utf8(branch->name);
    context.detached = branch->detached;
    // A linked worktree has its own git dir, apart from the shared common dir. In the main tree
    // both lines name one folder, and canonicalising makes different spellings of it compare
    // equal.
    context.isWorktree = canonical_or_printed(git_dir) != canonical_or_printed(common_dir);
    return std::optional<GitContext>(std::move(context));
}

}  // namespace velmo::files
