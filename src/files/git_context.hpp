// Project files inside the area: the git context of the project folder.
#pragma once

#include "files/guard.hpp"

namespace velmo::files {

// ---------------------------------------------------------------- git context

struct GitOptions {
    platform::Environment environment;  // git is found on its PATH and inherits it
    std::chrono::milliseconds time_limit = GIT_TIME_LIMIT;
};

// The trimmed standard output of `git --no-optional-locks -c core.fsmonitor=false <args>` run in
// `folder` (stdin /dev/null, GIT_TERMINAL_PROMPT=0, LC_ALL=C, LANGUAGE=C added to the
// environment) when it started, exited with 0 within the time limit and printed something;
// nullopt otherwise (invalid UTF-8 becomes U+FFFD).
std::optional<std::string> run_git(const std::filesystem::path& folder,
                                   std::initializer_list<std::string_view> args,
                                   const GitOptions& options);

// The repository, branch, worktree flag and short-status count of the project folder `root`;
// nullopt outside a repository, without git, or when git fails. Failure: the project folder's
// texts (resolve_project_root).
Result<std::optional<GitContext>> read_git_context(std::string_view root,
                                                   const GitOptions& options);

}  // namespace velmo::files
