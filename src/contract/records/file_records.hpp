#pragma once

// Replies of the project file browser's reading commands. `relative_path`
// and `content_base64` keep their snake_case names; the front end reads them
// so. `get_git_context` answers `std::optional<GitContext>`, written as null
// outside a git work tree. Plain values: any thread, no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// One entry of a listed folder. `size` is null for folders and links.
struct ProjectFileEntry {
    std::string name;
    std::string relative_path;  // "/" separated
    std::string kind;  // "directory", "markdown", "pdf", "image", "archive", "text", "unknown"
    std::optional<std::uint64_t> size;
    std::optional<std::string> extension;  // lower case, without the dot
};
constexpr auto json_record(std::type_identity<ProjectFileEntry>) {
    using R = ProjectFileEntry;
    return record<R>("ProjectFileEntry", required_field("name", &R::name),
                     required_field("relative_path", &R::relative_path),
                     required_field("kind", &R::kind), optional_field("size", &R::size),
                     optional_field("extension", &R::extension));
}

// Reply of `list_project_files`; `path` is empty for the project folder.
struct ProjectDirectoryListing {
    std::string path;
    std::vector<ProjectFileEntry> entries;
    bool truncated = false;
};
constexpr auto json_record(std::type_identity<ProjectDirectoryListing>) {
    using R = ProjectDirectoryListing;
    return record<R>("ProjectDirectoryListing", required_field("path", &R::path),
                     required_field("entries", &R::entries),
                     required_field("truncated", &R::truncated));
}

// Reply of `read_project_file`: exactly one of `text` (markdown and text
// kinds) and `content_base64` (every other kind) holds the content.
struct ProjectFilePreview {
    std::string name;
    std::string relative_path;
    std::string kind;
    std::optional<std::string> language;
    std::uint64_t size = 0;
    std::optional<std::string> text;
    std::optional<std::string> content_base64;
};
constexpr auto json_record(std::type_identity<ProjectFilePreview>) {
    using R = ProjectFilePreview;
    return record<R>("ProjectFilePreview", required_field("name", &R::name),
                     required_field("relative_path", &R::relative_path),
                     required_field("kind", &R::kind), optional_field("language", &R::language),
                     required_field("size", &R::size), optional_field("text", &R::text),
                     optional_field("content_base64", &R::content_base64));
}

// Reply of `get_git_context` inside a git work tree.
struct GitContext {
    std::string repoRoot;
    std::string branch;  // "HEAD · <short id>" when detached
    bool detached = false;
    bool isWorktree = false;
    std::optional<std::uint64_t> changedFiles;
};
constexpr auto json_record(std::type_identity<GitContext>) {
    using R = GitContext;
    return record<R>("GitContext", required_field("repoRoot", &R::repoRoot),
                     required_field("branch", &R::branch), required_field("detached", &R::detached),
                     required_field("isWorktree", &R::isWorktree),
                     optional_field("changedFiles", &R::changedFiles));
}

// ---------------------------------------------------------------- arguments
// The argument objects of the file commands (top-level keys).

// `list_project_files`, `open_project_location`: the project and a folder in it.
struct ProjectFolderArguments {
    std::string root;
    std::optional<std::string> relativePath;
};
constexpr auto json_record(std::type_identity<ProjectFolderArguments>) {
    using R = ProjectFolderArguments;
    return record<R>("ProjectFolderArguments", required_field("root", &R::root),
                     optional_field("relativePath", &R::relativePath));
}

// `read_project_file`, `open_project_file`.
struct ProjectEntryArguments {
    std::string root;
    std::string relativePath;
};
constexpr auto json_record(std::type_identity<ProjectEntryArguments>) {
    using R = ProjectEntryArguments;
    return record<R>("ProjectEntryArguments", required_field("root", &R::root),
                     required_field("relativePath", &R::relativePath));
}

// `write_project_file`.
struct WriteProjectFileArguments {
    std::string root;
    std::string relativePath;
    std::string text;
};
constexpr auto json_record(std::type_identity<WriteProjectFileArguments>) {
    using R = WriteProjectFileArguments;
    return record<R>("WriteProjectFileArguments", required_field("root", &R::root),
                     required_field("relativePath", &R::relativePath),
                     required_field("text", &R::text));
}

// `rename_project_entry`.
struct RenameProjectEntryArguments {
    std::string root;
    std::string relativePath;
    std::string newName;
};
constexpr auto json_record(std::type_identity<RenameProjectEntryArguments>) {
    using R = RenameProjectEntryArguments;
    return record<R>("RenameProjectEntryArguments", required_field("root", &R::root),
                     required_field("relativePath", &R::relativePath),
                     required_field("newName", &R::newName));
}

// `delete_project_entry`.
struct DeleteProjectEntryArguments {
    std::string root;
    std::string relativePath;
    std::optional<bool> recursive;
};
constexpr auto json_record(std::type_identity<DeleteProjectEntryArguments>) {
    using R = DeleteProjectEntryArguments;
    return record<R>("DeleteProjectEntryArguments", required_field("root", &R::root),
                     required_field("relativePath", &R::relativePath),
                     optional_field("recursive", &R::recursive));
}

// `get_git_context`.
struct ProjectRootArguments {
    std::string root;
};
constexpr auto json_record(std::type_identity<ProjectRootArguments>) {
    using R = ProjectRootArguments;
    return record<R>("ProjectRootArguments", required_field("root", &R::root));
}

}  // namespace velmo::contract
