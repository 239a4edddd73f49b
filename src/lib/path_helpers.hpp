#pragma once
// Path and name helpers shared by the areas, so that typed paths, shown paths and sorted names
// behave alike everywhere. None of them fails.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "text/unicode.hpp"

namespace velmo {

// Most %NAME% references replaced in one expansion; a self-referencing value stops there.
inline constexpr int MAX_PATH_VARIABLE_REPLACEMENTS = 64;

// A path the user typed: trims Unicode White_Space, expands a leading "~", "~/" or "~\" to
// USERPROFILE (else HOME; a set but empty value counts), then replaces %NAME% references with
// values from `environment`, restarting from the start after each replacement and stopping at
// the first reference to an unset variable (or after MAX_PATH_VARIABLE_REPLACEMENTS). Neither
// canonicalised nor tested for existence. Any thread.
std::filesystem::path expand_user_path(std::string_view input,
                                       const platform::Environment& environment);

// The path's bytes as text, invalid UTF-8 as U+FFFD (nothing stripped: see display_path). Any
// thread.
inline std::string path_text(const std::filesystem::path& path) {
    return text::to_valid_utf8(path.native());
}

// The text shown to the user for `path`: strips the "\\?\UNC\", "\\?\", "//?/UNC/" and "//?/"
// prefixes (in that order, case-sensitive) as described for each; anything else is unchanged.
// Invalid UTF-8 becomes U+FFFD. Any thread.
std::string display_path(const std::filesystem::path& path);

// True when `left` sorts strictly before `right` after full Unicode default lower-casing of both,
// comparing the lower-cased UTF-8 bytes. Equal names give false both ways, so use it with
// std::stable_sort to keep their incoming order. Any thread.
bool compare_names_case_insensitive(std::string_view left, std::string_view right);

// Whether `path` is `root` or lies below it, compared component by component (no link is
// resolved: pass canonical paths). Any thread.
bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether every part of `parts` that exists resolves, links followed, to `root` or below it
// (`root` canonical). Missing parts, and parts below a plain file, pass; a part that cannot be
// examined or resolved does not. Blocking (file system); any thread.
bool existing_parts_resolve_within(const std::filesystem::path& root,
                                   std::span<const std::filesystem::path> parts);

}  // namespace velmo
