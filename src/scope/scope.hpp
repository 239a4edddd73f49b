// The user's project folder and the agent's two scopes, for every area that reads or writes
// beneath a project (files, skills, pipelines, MCP, the managed browser).
//
// A project folder is opened from its text once: trimmed, made canonical (the form the
// catalogue stores), required to be a folder and held open. Everything written in the project
// scope then goes through that descriptor, one level at a time beneath it, so a link that leads
// out of the project fails (EXDEV), even one swapped in after an earlier check; a link that stays
// inside is followed.
//
// The scope texts are written here once; each area fills in its own noun at compile time, so its
// texts stay named constants of its own header:
//
//     inline constexpr std::string_view INVALID_SCOPE_TEXT = scope::area_text<scope::INVALID_SCOPE,
//     "skills">; inline constexpr scope::ScopeTexts SKILL_SCOPE{...}; auto scope =
//     scope::resolve_agent_scope(request.scope, request.projectPath, ".ruvo/skills",
//                                             SKILL_SCOPE, user_folder);
//     auto folder = scope::open_scope_folder(*scope, "", true);
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "contract/result.hpp"
#include "platform/fd.hpp"
#include "platform/filesystem.hpp"

namespace velmo::scope {

using contract::Result;

// The two scope names of the requests, compared byte for byte.
inline constexpr std::string_view USER = "user";
inline constexpr std::string_view PROJECT = "project";
// The agent's folder inside a project.
inline constexpr std::string_view PROJECT_CONFIG_FOLDER = ".ruvo";

// ---------------------------------------------------------------- texts

// A text known at compile time, usable as a template argument.
template <std::size_t N>
struct Literal {
    char bytes[N]{};
    constexpr Literal(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = text[i];
    }
    constexpr std::string_view view() const { return {bytes, N - 1}; }
};

// The patterns the areas fill with their noun (one "{}" each).
inline constexpr Literal INVALID_SCOPE = "escopo de {} inválido";
inline constexpr Literal PROJECT_REQUIRED = "selecione um projeto para {}";
inline constexpr Literal PROJECT_UNSAFE = "a pasta {} do projeto não é uma pasta local segura";
// Texts the areas share as they are; "{}" of PROJECT_INVALID_TEXT receives the system's cause.
inline constexpr std::string_view PROJECT_INVALID_TEXT =
    "não foi possível validar a pasta do projeto: {}";
inline constexpr std::string_view PROJECT_MISSING_TEXT = "a pasta do projeto não existe";
// Causes given to ProjectTexts::unresolved for texts no project folder may have.
inline constexpr std::string_view NOT_ABSOLUTE_CAUSE = "o caminho não é absoluto";
inline constexpr std::string_view ROOT_FOLDER_CAUSE =
    "a raiz do sistema de arquivos não é uma pasta de projeto";

namespace detail {
// Plain index loops: GCC 12 refuses the library's string searches on a template argument's bytes
// in constant evaluation under the sanitizers.
template <std::size_t N>
constexpr std::size_t filler_at(const char (&bytes)[N]) {
    for (std::size_t i = 0; i + 2 < N; ++i)
        if (bytes[i] == '{' && bytes[i + 1] == '}') return i;
    return N;
}

template <Literal Pattern, Literal Filler>
struct Filled {
    static constexpr std::size_t pattern_size = sizeof(Pattern.bytes) - 1;
    static constexpr std::size_t filler_size = sizeof(Filler.bytes) - 1;
    static constexpr std::size_t at = filler_at(Pattern.bytes);
    static_assert(at < pattern_size, "a scope pattern holds one {}");
    static constexpr std::size_t size = pattern_size - 2 + filler_size;
    static constexpr std::array<char, size> bytes = [] {
        std::array<char, size> out{};
        std::size_t next = 0;
        for (std::size_t i = 0; i < at; ++i) out[next++] = Pattern.bytes[i];
        for (std::size_t i = 0; i < filler_size; ++i) out[next++] = Filler.bytes[i];
        for (std::size_t i = at + 2; i < pattern_size; ++i) out[next++] = Pattern.bytes[i];
        return out;
    }();
};
}  // namespace detail

// `Pattern` with its "{}" replaced by `Filler`, made at compile time.
template <Literal Pattern, Literal Filler>
inline constexpr std::string_view area_text{detail::Filled<Pattern, Filler>::bytes.data(),
                                            detail::Filled<Pattern, Filler>::size};

// What an area answers when opening a project folder fails.
struct ProjectTexts {
    std::string_view blank;        // no text, or only white space
    std::string_view unresolved;   // no canonical form; a "{}" receives the system's cause
    std::string_view unreachable;  // canonical, but cannot be opened
    std::string_view not_folder;   // canonical, but not a folder
};

// An area's texts for its scope switch.
struct ScopeTexts {
    ProjectTexts project;
    std::string_view invalid_scope;  // a scope neither USER nor PROJECT
    std::string_view unsafe;         // a level of the scope folder leads out of the project
};

// The usual ProjectTexts of a scope switch: blank gives `required`, the rest the shared texts.
constexpr ProjectTexts scope_project_texts(std::string_view required,
                                           std::string_view missing = PROJECT_MISSING_TEXT) {
    return ProjectTexts{required, PROJECT_INVALID_TEXT, missing, missing};
}

// ---------------------------------------------------------------- the project folder

struct ProjectFolder {
    std::filesystem::path path;  // canonical: absolute, links resolved
    std::string text;            // the stored form (the canonical path as valid UTF-8)
    platform::UniqueFd fd;       // the folder, open
};

// Opens the project folder `text` names: White_Space trimmed, absolute (a relative or "~" text
// would depend on the process's current folder), canonical (links, "." and ".." resolved), not
// the file system's root, then opened as a folder. Failure: texts.blank, texts.unresolved (with
// the system's cause, NOT_ABSOLUTE_CAUSE or ROOT_FOLDER_CAUSE; a NUL byte included),
// texts.not_folder, texts.unreachable. Blocking; any thread.
Result<ProjectFolder> open_project(std::string_view text, const ProjectTexts& texts);

// ---------------------------------------------------------------- agent scopes

struct AgentScope {
    // The scope folder: <user folder> or <project>/<subfolder>; lexical, links not resolved.
    std::filesystem::path folder;
    // The project scope's folder, open; none in the user scope.
    std::optional<ProjectFolder> project;
    // The scope folder below the project ("" in the user scope).
    std::string subfolder;
};

// The folder of the user scope, asked only when that scope is chosen (the agent's folder).
using UserFolder = std::function<Result<std::filesystem::path>()>;

// Resolves `scope` (USER or PROJECT, byte for byte): the user scope's folder is `user_folder()`;
// the project scope opens `project_text` (open_project with texts.project) and its folder is
// <project>/`subfolder` ("/"-separated, relative). Creates nothing. Failure:
// texts.invalid_scope, open_project's texts, user_folder's text. Blocking; any thread.
Result<AgentScope> resolve_agent_scope(std::string_view scope,
                                       const std::optional<std::string>& project_text,
                                       std::string_view subfolder, const ScopeTexts& texts,
                                       const UserFolder& user_folder);

// Whether a failure of open_scope_folder means a level leads out of the project.
bool leads_out(const platform::FsError& error);

// Opens `relative` ("/"-separated) below the open folder `project_fd` one level at a time, each
// level through platform::open_beneath from `project_fd`; with `create` each missing level is made
// first in the level above (mkdirat never follows a link in its place). A link that stays inside
// is followed; one that leads out, or "..", fails with EXDEV or ELOOP (see leads_out) and nothing
// is made beyond it. Failure: the system's error. Blocking; any thread.
platform::FsResult<platform::UniqueFd> open_levels_beneath(int project_fd,
                                                           std::string_view relative, bool create);

// Opens the folder `below` ("/"-separated, relative; "" for the scope folder itself) of the scope
// folder. Project scope: open_levels_beneath from the project's descriptor, so a level that
// leads out of the project, a link swapped in after any check included, fails. User scope: the
// folder by path, links followed, made with its missing parents when `create`. Failure: the
// system's error. Blocking; any thread.
platform::FsResult<platform::UniqueFd> open_scope_folder(const AgentScope& scope,
                                                         std::string_view below, bool create);

}  // namespace velmo::scope
