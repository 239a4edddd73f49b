// Opening the project folder, the scope switch and the scope folder beneath the project.
#include "scope/scope.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::scope {

namespace fs = std::filesystem;

Result<ProjectFolder> open_project(std::string_view text, const ProjectTexts& texts) {
    const std::string_view trimmed = text::trim_white_space(text);
    if (trimmed.empty()) return std::unexpected(std::string(texts.blank));
    // The '/' test runs on the trimmed text before anything else, so a relative or "~" text never
    // reaches canonical_path.
    if (trimmed.front() != '/')
        return std::unexpected(text::fill(texts.unresolved, NOT_ABSOLUTE_CAUSE));
    auto canonical = platform::canonical_path(fs::path(std::string(trimmed)));
    if (!canonical) return std::unexpected(text::fill(texts.unresolved, canonical.error()));
    // The root is refused even when it is only reached through resolution, as "/home/.."
    // canonicalises to "/".
    if (canonical->native() == "/")
        return std::unexpected(text::fill(texts.unresolved, ROOT_FOLDER_CAUSE));
    // The status is read first so that a non-folder gives texts.not_folder and an unreadable path
    // gives texts.unreachable, before any open.
    auto status = platform::status_at(AT_FDCWD, canonical->native(), true);
    if (!status) return std::unexpected(std::string(texts.unreachable));
    if (status->kind != platform::FileKind::FOLDER)
        return std::unexpected(std::string(texts.not_folder));
    // Opened without following a last link: the canonical path holds none, and one swapped in
    // since is refused rather than followed elsewhere.
    auto fd = platform::open_dir_at(AT_FDCWD, canonical->native(), false);
    if (!fd) {
        // ENOTDIR here means the path stopped being a folder after the status check, so it gets
        // the same text as a file found by that check.
        if (fd.error().code == ENOTDIR) return std::unexpected(std::string(texts.not_folder));
        return std::unexpected(std::string(texts.unreachable));
    }
    ProjectFolder folder;
    // The text is taken before `canonical` is moved into folder.path; reversing these two steps
    // would read a moved-from path.
    folder.text = text::to_valid_utf8(canonical->native());
    folder.path = std::move(*canonical);
    folder.fd = std::move(*fd);
    return folder;
}

Result<AgentScope> resolve_agent_scope(std::string_view scope,
                                       const std::optional<std::string>& project_text,
                                       std::string_view subfolder, const ScopeTexts& texts,
                                       const UserFolder& user_folder) {
    AgentScope resolved;
    if (scope == USER) {
        auto folder = user_folder();
        if (!folder) return std::unexpected(std::move(folder.error()));
        resolved.folder = std::move(*folder);
    } else if (scope == PROJECT) {
        // A missing project text becomes "", which open_project answers with texts.blank.
        auto project = open_project(project_text.value_or(""), texts.project);
        if (!project) return std::unexpected(std::move(project.error()));
        // The folder is only a lexical join. The subfolder is kept apart, because
        // open_scope_folder walks it beneath the project's descriptor instead of using this path.
        resolved.folder = project->path / subfolder;
        resolved.subfolder = std::string(subfolder);
        resolved.project = std::move(*project);
    } else {
        return std::unexpected(std::string(texts.invalid_scope));
    }
    return resolved;
}

bool leads_out(const platform::FsError& error) {
    return error.code == EXDEV || error.code == ELOOP;
}

namespace {

platform::FsError error_of(int code) {
    return platform::FsError{code, text::system_error_text(code)};
}

// Joins without stray slashes: "" and "x" give "x"; ".ruvo/skills" and "a" give ".ruvo/skills/a".
std::string joined(std::string_view first, std::string_view second) {
    if (first.empty()) return std::string(second);
    if (second.empty()) return std::string(first);
    return std::string(first) + "/" + std::string(second);
}

}  // namespace

platform::FsResult<platform::UniqueFd> open_levels_beneath(int project_fd,
                                                           std::string_view relative, bool create) {
    // Tests swap levels for links here, after the areas' checks and before the walk.
    platform::fault_point("scope:levels");
    constexpr int FLAGS = O_DIRECTORY | O_RDONLY;
    // Opening "" beneath the project gives the loop a descriptor of its own for the project
    // folder, so an empty `relative` returns such a descriptor.
    auto current = platform::open_beneath(project_fd, "", FLAGS);
    std::string reached;
    while (current && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        // Empty parts and "." are skipped, so ".ruvo//skills/./x" walks ".ruvo", "skills" and "x".
        if (part.empty() || part == ".") continue;
        // ".." is refused outright rather than resolved, so "a/../b" fails with EXDEV even though
        // it would stay inside.
        if (part == "..") return std::unexpected(error_of(EXDEV));
        // `reached` is the whole path from the project so far. Each level is reopened from
        // `project_fd` with that path, so open_beneath judges the full path from the project on
        // every step.
        reached += (reached.empty() ? "" : "/") + std::string(part);
        if (create) {
            // mkdirat never follows a link in the new name's place: it finds it there (EEXIST)
            // and the open below judges where it leads.
            auto made = platform::make_dir_at(current->get(), part);
            // The level is made in the level just opened; EEXIST is accepted because an existing
            // folder, or a link, is then judged by the open below.
            if (!made && made.error().code != EEXIST) return std::unexpected(made.error());
        }
        // A failed open ends the loop through the `while` test, and that error is returned as it
        // is.
        current = platform::open_beneath(project_fd, reached, FLAGS);
    }
    return current;
}

platform::FsResult<platform::UniqueFd> open_scope_folder(const AgentScope& scope,
                                                         std::string_view below, bool create) {
    if (scope.project)
        return open_levels_beneath(scope.project->fd.get(), joined(scope.subfolder, below), create);
    // The user's own folders: links are followed, missing levels made one at a time.
    const fs::path folder = below.empty() ? scope.folder : scope.folder / below;
    // An absolute folder is walked from its root; a relative one from the process's current
    // folder.
    auto dir = platform::open_dir(folder.has_root_path() ? folder.root_path() : fs::path("."));
    for (const auto& part : folder.relative_path()) {
        if (!dir) break;
        if (part.empty() || part == ".") continue;
        auto next = platform::open_dir_at(dir->get(), part.native(), true);
        // Only an error that reports the level as missing leads to creating it, and only with
        // `create`. EEXIST from a concurrent creation is accepted and the level is opened again.
        if (!next && next.error().missing() && create) {
            auto made = platform::make_dir_at(dir->get(), part.native());
            if (!made && made.error().code != EEXIST) return std::unexpected(made.error());
            next = platform::open_dir_at(dir->get(), part.native(), true);
        }
        // A failed `next` ends the walk at the next iteration, and its error is what the function
        // returns.
        dir = std::move(next);
    }
    return dir;
}

}  // namespace velmo::scope
