// The project folder guard and the file kinds.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <utility>

#include "files/files.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::files {

namespace fs = std::filesystem;

Result<fs::path> resolve_project_root(std::string_view root) {
    auto project = scope::open_project(root, PROJECT_TEXTS);
    if (!project) return std::unexpected(std::move(project.error()));
    return std::move(project->path);
}

Result<fs::path> join_project_path(const fs::path& root, std::string_view relative) {
    const std::string_view trimmed = text::trim_white_space(relative);
    if (trimmed.empty()) return root;
    if (trimmed.front() == '/') return std::unexpected(std::string(ABSOLUTE_PATH_TEXT));
    // parts holds views into root's own string and into `relative`; both stay alive until the
    // joined path is built.
    std::vector<std::string_view> parts;
    const std::string& base = root.native();
    auto collect = [&parts](std::string_view text) {
        while (!text.empty()) {
            const std::size_t slash = text.find('/');
            const std::string_view part = text.substr(0, slash);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            if (slash == std::string_view::npos) break;
            text.remove_prefix(slash + 1);
        }
    };
    // The root's components go in first so ".." can remove them. Root "/p" with "../q/./r" gives
    // "/q/r", which lies outside the root; containment is left to resolve_project_entry.
    collect(base);
    collect(trimmed);
    fs::path joined("/");
    for (std::string_view part : parts) joined /= part;
    return joined;
}

bool is_within(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    // Walks the root's components in step with the path's. Comparing "/p" with "/p2" stops at "p"
    // versus "p2", and a path shorter than the root runs out and fails.
    for (; r != root.end(); ++r, ++p) {
        // A trailing separator shows as a last empty component: it adds nothing.
        if (r->empty() && std::next(r) == root.end()) return true;
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

Result<fs::path> resolve_project_entry(const fs::path& root, std::string_view relative) {
    // A blank `relative` returns the root as given, taking it as already canonical.
    if (text::trim_white_space(relative).empty()) return root;
    auto joined = join_project_path(root, relative);
    if (!joined) return std::unexpected(std::move(joined.error()));
    auto canonical = platform::canonical_path(*joined);
    // A failed canonicalisation is read as a missing entry before any containment check, so a
    // missing path outside the project reports ENTRY_MISSING_TEXT.
    if (!canonical) return std::unexpected(std::string(ENTRY_MISSING_TEXT));
    // The check runs on the canonical path, so a link inside the project that leads outside is
    // refused.
    if (!is_within(root, *canonical)) return std::unexpected(std::string(OUTSIDE_PROJECT_TEXT));
    return std::move(*canonical);
}

namespace {

// The bytes of `path` below `root` ("" for the root itself); `path` must be within `root`.
std::string relative_bytes(const fs::path& root, const fs::path& path) {
    const std::string& full = path.native();
    // Skips the root's length and then any slashes: root "/p" with path "/p/a/b" gives "a/b", and
    // the root itself gives "".
    std::size_t skip = root.native().size();
    if (skip > full.size()) return {};
    while (skip < full.size() && full[skip] == '/') ++skip;
    return full.substr(skip);
}

}  // namespace

std::string relative_display_path(const fs::path& root, const fs::path& path) {
    if (!is_within(root, path)) return text::to_valid_utf8(path.native());
    return text::to_valid_utf8(relative_bytes(root, path));
}

std::optional<std::string> lowercase_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    // A dot at index 0 gives none, so ".bashrc" and "." have no extension, while "a.tar.gz" gives
    // "gz". Without the ".." check above, rfind would find its second dot and give "".
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return text::unicode_lower(std::string_view(name).substr(dot + 1));
}

namespace {

struct KindRow {
    std::string_view kind;
    std::initializer_list<std::string_view> extensions;
};

const std::array<KindRow, 5>& kind_table() {
    // Built once on first use. An extension found in a row gives that row's kind; for example,
    // "README.MD" lowers to "md" and gives "markdown".
    static const std::array<KindRow, 5> table = {{
        {"markdown", {"md", "mdx", "markdown"}},
        {"pdf", {"pdf"}},
        {"image", {"png", "jpg", "jpeg", "gif", "svg", "bmp", "ico", "webp", "avif"}},
        {"archive", {"zip", "rar", "tar", "gz", "bz2", "xz", "7z"}},
        {"text",
         {"c",   "h",   "rs",  "ts",  "js",   "py",  "go",   "kt",   "sh",    "tsx",  "jsx", "mjs",
          "cjs", "cpp", "hpp", "css", "scss", "htm", "html", "yml",  "yaml",  "xml",  "sql", "ps1",
          "bat", "cmd", "env", "ini", "txt",  "log", "java", "json", "jsonc", "toml", "conf"}},
    }};
    return table;
}

}  // namespace

std::string classify_file_kind(const fs::path& path) {
    const auto extension = lowercase_extension(path);
    if (!extension) return "unknown";
    for (const KindRow& row : kind_table()) {
        if (std::ranges::find(row.extensions, std::string_view(*extension)) != row.extensions.end())
            return std::string(row.kind);
    }
    // Also reached for the empty extension of "memo." and for any extension that no row lists.
    return "unknown";
}

std::optional<std::string> preview_language(const fs::path& path) {
    auto extension = lowercase_extension(path);
    if (!extension) return std::nullopt;
    static const std::pair<std::string_view, std::string_view> NAMED[] = {
        {"ts", "typescript"},  {"js", "javascript"}, {"mjs", "javascript"},
        {"cjs", "javascript"}, {"rs", "rust"},       {"py", "python"},
        {"md", "markdown"},    {"mdx", "markdown"},  {"markdown", "markdown"},
        {"tsx", "tsx"},        {"jsx", "jsx"},       {"json", "json"},
        {"jsonc", "json"},     {"yml", "yaml"},      {"yaml", "yaml"},
        {"toml", "toml"},      {"css", "css"},       {"scss", "css"},
        {"htm", "html"},       {"html", "html"},     {"ps1", "powershell"}};
    // A linear search of the few renamed extensions. Any other extension, such as "go", is
    // returned as its own language name.
    for (const auto& [from, language] : NAMED) {
        if (*extension == from) return std::string(language);
    }
    return extension;
}

Result<GuardedEntry> guard_project_entry(std::string_view root, std::string_view relative) {
    // Calls scope::open_project directly, instead of resolve_project_root, so the folder's opened
    // descriptor survives into root_fd.
    auto project = scope::open_project(root, PROJECT_TEXTS);
    if (!project) return std::unexpected(std::move(project.error()));
    const fs::path& canonical_root = project->path;
    auto entry = resolve_project_entry(canonical_root, relative);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Joined a second time to keep the path with its links unresolved, which the canonical entry
    // no longer shows.
    auto joined = join_project_path(canonical_root, relative);
    if (!joined) return std::unexpected(std::move(joined.error()));
    GuardedEntry guarded;
    // Must run before the move on the next line, because canonical_root refers to project->path.
    guarded.relative = relative_bytes(canonical_root, *entry);
    guarded.root = std::move(project->path);
    guarded.path = std::move(*entry);
    guarded.joined = std::move(*joined);
    guarded.root_fd = std::move(project->fd);
    // Tests swap entries for links here, after the check and before any descriptor is opened.
    platform::fault_point("files:guarded");
    return guarded;
}

platform::FsResult<EntryHandle> open_entry_handle(const GuardedEntry& guarded) {
    // Reaches the entry from the root descriptor with O_PATH, so nothing is read. The status comes
    // from that same descriptor and so describes what was opened, not a second lookup of the name.
    auto fd = platform::open_beneath(guarded.root_fd.get(), guarded.relative, O_PATH);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto status = platform::status_of(fd->get());
    if (!status) return std::unexpected(std::move(status.error()));
    return EntryHandle{std::move(*fd), *status};
}

}  // namespace velmo::files
