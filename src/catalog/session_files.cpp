// Finding the agent's session folders and files, and reading one session file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "catalog/session_import.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {

namespace {

namespace fs = std::filesystem;

// The comparison form of a root: its canonical path, else the path as given.
std::string comparison_form(const fs::path& path) {
    // When the path cannot be resolved (for example, it does not exist yet), the raw text is used
    // instead, so two spellings of a missing folder stay distinct.
    auto canonical = platform::canonical_path(path);
    return canonical ? canonical->native() : path.native();
}

bool has_jsonl_extension(std::string_view name) {
    auto dot = name.rfind('.');
    // A name that is only an extension, such as ".jsonl", or has no dot at all is rejected.
    if (dot == std::string_view::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    if (ext.size() != 5) return false;
    static constexpr std::string_view WANTED = "jsonl";
    // The comparison is ASCII case-insensitive, so "a.JSONL" and "a.JsonL" both match; the
    // extension must be exactly five letters.
    for (std::size_t i = 0; i < 5; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != WANTED[i]) return false;
    }
    return true;
}

// A value from the environment taken as a path: absolute as it is, relative below `home`.
std::optional<fs::path> env_folder(const platform::Environment& env, std::string_view name,
                                   const fs::path& home) {
    auto value = env_path_value(env, name);
    if (!value) return std::nullopt;
    // For example, a value "cfg" with home "/h" gives "/h/cfg".
    if (value->is_absolute()) return value;
    return home / *value;
}

// Whole milliseconds of a file time; nullopt before the epoch or beyond 64 bits.
std::optional<std::int64_t> file_time_millis(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Times before the epoch are refused rather than converted to a negative count.
    if (seconds < 0) return std::nullopt;
    std::int64_t millis = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &millis)) return std::nullopt;
    // The nanoseconds are truncated to whole milliseconds: 1 s and 999'999'999 ns gives 1'999.
    if (__builtin_add_overflow(millis, std::int64_t{nanoseconds / 1'000'000}, &millis)) {
        return std::nullopt;
    }
    return millis;
}

// The fingerprint of a file's metadata; nullopt when the size or the time is out of range.
std::optional<FileFingerprint> fingerprint_of(const struct stat& info) {
    if (info.st_size < 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
    std::int64_t nanos = 0;
    // The fingerprint's time is in nanoseconds (seconds × 10^9 + nanoseconds), unlike the
    // milliseconds of file_time_millis.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(info.st_mtim.tv_sec),
                               std::int64_t{1'000'000'000}, &nanos) ||
        __builtin_add_overflow(nanos, static_cast<std::int64_t>(info.st_mtim.tv_nsec), &nanos)) {
        return std::nullopt;
    }
    return FileFingerprint{static_cast<std::int64_t>(info.st_size), nanos};
}

// Reads the events of one file and keeps only what the catalogue needs.
class SessionFileReader {
  public:
    // False when the line is not UTF-8, which ends the reading of the file.
    bool line(std::string_view text) {
        // A non-UTF-8 line makes the caller drop the whole file; a UTF-8 line that does not parse
        // only counts as malformed.
        if (!text::is_valid_utf8(text)) return false;
        auto event = contract::read_ruvo_jsonl_line(text);
        if (!event) {
            ++malformed_;
            return true;
        }
        // Titles are kept once each, in order of first appearance, and current_title_ is the last
        // non-empty one seen.
        if (event->type == "title") {
            if (event->title) {
                std::string title(text::trim_white_space(*event->title));
                if (!title.empty()) {
                    if (std::find(titles_.begin(), titles_.end(), title) == titles_.end()) {
                        titles_.push_back(title);
                    }
                    current_title_ = std::move(title);
                }
            }
        } else if (event->type == "session" && !header_ && event->id && event->cwd) {
            header_ = std::move(*event);
        }
        return true;
    }

    // Moves out of the reader's members, so it gives a meaningful result only once per reader.
    std::optional<ImportedSessionFile> finish(std::int64_t modified_millis,
                                              std::optional<std::int64_t> created_millis) {
        // A file with no usable session event is not a session file for the catalogue.
        if (!header_) return std::nullopt;
        ImportedSessionFile file;
        file.ruvo_session_id = std::move(*header_->id);
        file.cwd = std::move(*header_->cwd);
        std::string base;
        if (header_->title) base = text::trim_white_space(*header_->title);
        if (base.empty()) base = std::string(IMPORTED_SESSION_DEFAULT_TITLE);
        file.known_titles = std::move(titles_);
        // The header's title (or the default) joins the known titles, so a session still titled
        // with it counts as following the agent.
        if (std::find(file.known_titles.begin(), file.known_titles.end(), base) ==
            file.known_titles.end()) {
            file.known_titles.push_back(base);
        }
        file.title = current_title_ ? std::move(*current_title_) : std::move(base);
        std::optional<std::int64_t> stamp;
        if (header_->timestamp) stamp = json_timestamp_millis(*header_->timestamp);
        file.updated_at = modified_millis;
        // The creation time comes from the header timestamp if it parses, else the file's birth
        // time, else its modification time.
        file.created_at = stamp.value_or(created_millis.value_or(modified_millis));
        file.malformed_lines = malformed_;
        return file;
    }

  private:
    std::optional<contract::RuvoJsonlEvent> header_;
    std::optional<std::string> current_title_;
    std::vector<std::string> titles_;
    std::uint64_t malformed_ = 0;
};

}  // namespace

std::optional<fs::path> env_path_value(const platform::Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value) return std::nullopt;
    // Bytes that are not UTF-8 are used untouched, without trimming; valid text is trimmed and an
    // all-blank value counts as unset.
    if (!text::is_valid_utf8(*value)) return fs::path(*value);
    auto trimmed = text::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return fs::path(trimmed);
}

void add_session_root(std::unordered_set<std::string>& seen, std::vector<fs::path>& roots,
                      const fs::path& path) {
    // Roots are deduplicated by their comparison form, but the first path is kept as given, not in
    // its canonical form.
    if (seen.insert(comparison_form(path)).second) roots.push_back(path);
}

std::vector<fs::path> session_roots(const platform::Environment& env, const fs::path& home,
                                    const std::vector<std::string>& extra_roots) {
    std::unordered_set<std::string> seen;
    std::vector<fs::path> roots;
    auto config_dir = env_folder(env, "ZU_CONFIG_DIR", home);
    auto agent_dir = env_folder(env, "ZU_CODING_AGENT_DIR", home);
    auto session_dir = env_folder(env, "ZU_CODING_AGENT_SESSION_DIR", home);
    // The default config folder is ".ruvo" under home when ZU_CONFIG_DIR is unset or blank.
    const fs::path config = config_dir ? *config_dir : home / ".ruvo";

    // Root order matters: collect_ruvo_session_files keeps the first occurrence of a file, so
    // earlier roots win duplicates.
    add_session_root(seen, roots, config / "agent" / "sessions");
    if (agent_dir) add_session_root(seen, roots, *agent_dir / "sessions");
    if (session_dir) add_session_root(seen, roots, *session_dir);
    for (const auto& extra : extra_roots) {
        fs::path root(extra);
        // Relative extra roots are ignored, not resolved against home.
        if (root.is_absolute()) add_session_root(seen, roots, root);
    }

    std::error_code ec;
    fs::directory_iterator profiles(config / "profiles", ec);
    // A missing or unreadable profiles folder is not an error; the roots found so far are
    // returned.
    if (ec) return roots;
    for (auto it = profiles; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        // symlink_status means a symlinked profile folder is skipped, as is any entry that is not
        // a directory.
        if (type_ec || status.type() != fs::file_type::directory) continue;
        add_session_root(seen, roots, it->path() / "agent" / "sessions");
    }
    return roots;
}

namespace {

// `folder / name` as std::filesystem::path joins them, without splitting the result into
// components: the walk builds one path per file.
std::string joined_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::uint64_t collect_jsonl_files_in(const std::string& folder,
                                     std::vector<FoundSessionFile>& files) {
    DIR* dir = ::opendir(folder.c_str());
    // A missing folder contributes nothing; any other open failure counts as one unreadable
    // folder.
    if (dir == nullptr) return errno == ENOENT ? 0 : 1;
    std::uint64_t unreadable = 0;
    // The listing is read whole, its files' metadata read relative to it (no lookup of the
    // whole path per file), and it is closed before descending, so a deep tree never holds
    // more than one folder open. Files and folders keep the listing's order.
    struct Entry {
        std::string folder;  // a folder to walk, or empty for the file
        FoundSessionFile file;
    };
    std::vector<Entry> entries;
    for (;;) {
        // errno is cleared first because readdir returns null both at the end and on error, and
        // only errno tells them apart.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) ++unreadable;
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report the type in the listing, so it is read with lstat
        // semantics relative to the open folder.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                ++unreadable;
                continue;
            }
            // Anything that is neither a link nor a folder is treated as a file and goes on to the
            // extension check.
            type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
        }
        // Symbolic links are never followed, whether to files or folders, which also keeps the
        // recursion from looping.
        if (type == DT_LNK) continue;
        if (type == DT_DIR) {
            entries.push_back({std::string(name), {}});
        } else if (has_jsonl_extension(name)) {
            FoundSessionFile file{joined_path(folder, name), std::nullopt, std::nullopt};
            struct stat info {};
            // Following links here is harmless since links were skipped; on failure the file is
            // still listed, with no identity or fingerprint.
            if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) {
                file.identity = std::pair<std::uint64_t, std::uint64_t>{info.st_dev, info.st_ino};
                file.fingerprint = fingerprint_of(info);
            }
            entries.push_back({std::string(), std::move(file)});
        }
    }
    ::closedir(dir);

    // Recursion happens after closedir, and subfolder results are interleaved with files in
    // listing order.
    for (auto& entry : entries) {
        if (!entry.folder.empty()) {
            unreadable += collect_jsonl_files_in(joined_path(folder, entry.folder), files);
        } else {
            files.push_back(std::move(entry.file));
        }
    }
    return unreadable;
}

}  // namespace

std::uint64_t collect_jsonl_files(const fs::path& folder, std::vector<FoundSessionFile>& files) {
    return collect_jsonl_files_in(folder.native(), files);
}

SessionFileList collect_ruvo_session_files(const platform::Environment& env, const fs::path& home,
                                           const std::vector<std::string>& extra_roots) {
    SessionFileList list;
    std::vector<FoundSessionFile> found;
    // Each root's unreadable count is added together; files may appear under several roots at this
    // point.
    for (const auto& root : session_roots(env, home, extra_roots)) {
        list.unreadable += collect_jsonl_files(root, found);
    }
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
            return std::hash<std::uint64_t>()(p.first * 0x9E3779B97F4A7C15ULL ^ p.second);
        }
    };
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, PairHash> seen_files;
    std::unordered_set<std::string> seen_paths;
    seen_files.reserve(found.size());
    list.files.reserve(found.size());
    // Files with a device/inode identity are deduplicated by it, so hard links and overlapping
    // roots count once; files without one fall back to the exact path text.
    for (auto& file : found) {
        const bool first = file.identity ? seen_files.insert(*file.identity).second
                                         : seen_paths.insert(file.path).second;
        if (first) list.files.push_back(std::move(file));
    }
    return list;
}

std::optional<FileFingerprint> session_file_fingerprint(const fs::path& path) {
    struct stat info {};
    // Unlike the walk, this stat follows symbolic links.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return fingerprint_of(info);
}

std::optional<ImportedSessionFile> read_ruvo_session_file(const fs::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) {
        return std::nullopt;
    }
    // A file system that cannot report the modification time makes the file unreadable for import.
    if ((info.stx_mask & STATX_MTIME) == 0) return std::nullopt;
    auto modified = file_time_millis(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    if (!modified) return std::nullopt;
    std::optional<std::int64_t> created;
    // The birth time is optional; when absent or out of range, finish falls back to the
    // modification time.
    if ((info.stx_mask & STATX_BTIME) != 0) {
        created = file_time_millis(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    }

    // Regular files only: a FIFO or device named *.jsonl must not hang the import.
    auto opened = platform::open_regular_file(path);
    if (!opened) return std::nullopt;
    const int fd = opened->fd.get();

    SessionFileReader reader;
    char buffer[SESSION_FILE_BUFFER_BYTES];
    std::string pending;  // a line that runs past the end of the buffer
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error drops the file.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            auto newline = chunk.find('\n');
            // A chunk with no newline left is kept whole, so a line may span several buffers and
            // is joined before its UTF-8 check.
            if (newline == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            std::string_view line = chunk.substr(0, newline);
            chunk.remove_prefix(newline + 1);
            // Only the first piece of a line that continues from pending is appended; a line fully
            // inside the chunk is used as a view without copying.
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            // A CRLF ending is accepted by dropping one trailing carriage return.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!reader.line(line)) return std::nullopt;
            pending.clear();
        }
    }
    // A final line without a newline is still read.
    if (!pending.empty() && !reader.line(pending)) return std::nullopt;
    return reader.finish(*modified, created);
}

std::optional<std::int64_t> json_timestamp_millis(const contract::Value& value) {
    constexpr double SECONDS_LIMIT = 100'000'000'000.0;
    constexpr std::int64_t SECONDS_LIMIT_INT = 100'000'000'000;
    if (value.is_number_integer()) {
        bool fits = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <=
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                        : true;
        if (fits) {
            auto n = value.get<std::int64_t>();
            // Integers strictly between -10^11 and 10^11 are taken as seconds: 1'500 gives
            // 1'500'000; 10^11 or more is taken as milliseconds already.
            if (n > -SECONDS_LIMIT_INT && n < SECONDS_LIMIT_INT) return n * 1000;
            return n;
        }
    }
    // Reached for floating-point values and for unsigned integers above the int64 maximum.
    if (value.is_number()) {
        double x = value.get<double>();
        if (!std::isfinite(x)) return std::nullopt;
        // The same seconds-or-milliseconds rule as for integers: 1.5 gives 1'500.
        double result = std::fabs(x) < SECONDS_LIMIT ? x * 1000.0 : x;
        constexpr double LIMIT = 9223372036854775808.0;  // 2^63
        if (std::fabs(result) > LIMIT) return std::nullopt;
        double truncated = std::trunc(result);
        // Only a magnitude of exactly 2^63 can reach here; the positive one is clamped to the
        // int64 maximum.
        if (truncated >= LIMIT) return std::numeric_limits<std::int64_t>::max();
        if (truncated <= -LIMIT) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(truncated);
    }
    // Strings must be RFC 3339 date-times; any other JSON type has no time.
    if (value.is_string()) return rfc3339_millis(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::int64_t> rfc3339_millis(std::string_view text) {
    std::size_t pos = 0;
    // Reads exactly `count` digits and advances pos only on success.
    auto digits = [&](std::size_t count) -> std::optional<int> {
        if (pos + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos += count;
        return value;
    };
    auto expect = [&](char wanted) {
        if (pos >= text.size() || text[pos] != wanted) return false;
        ++pos;
        return true;
    };

    auto year = digits(4);
    if (!year || !expect('-')) return std::nullopt;
    auto month = digits(2);
    if (!month || !expect('-')) return std::nullopt;
    auto day = digits(2);
    if (!day) return std::nullopt;
    // Only "T" or "t" separates date and time; a space is not accepted.
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
    ++pos;
    auto hour = digits(2);
    if (!hour || !expect(':')) return std::nullopt;
    auto minute = digits(2);
    if (!minute || !expect(':')) return std::nullopt;
    auto second = digits(2);
    if (!second) return std::nullopt;
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t scale = 100'000'000;
        // Each fraction digit adds at its decimal place; after nine digits the scale is zero, so
        // further digits are accepted but ignored.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A dot must be followed by at least one digit.
        if (pos == start) return std::nullopt;
    }
    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        auto offset_hour = digits(2);
        if (!offset_hour || !expect(':')) return std::nullopt;
        auto offset_minute = digits(2);
        // An offset such as "+02:00" sets offset_minutes to 120, which is subtracted to reach UTC.
        if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
        offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
    } else {
        return std::nullopt;
    }
    // Nothing may follow the offset.
    if (pos != text.size()) return std::nullopt;

    std::chrono::year_month_day date{std::chrono::year{*year},
                                     std::chrono::month{static_cast<unsigned>(*month)},
                                     std::chrono::day{static_cast<unsigned>(*day)}};
    // A leap second (":60") is accepted as RFC 3339 allows and counts into the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    // For example, "1970-01-01T00:00:01.5Z" gives 0 days, 1 second and 500'000'000 ns, so 1'500
    // ms.
    const std::int64_t seconds =
        days * 86'400 + *hour * 3'600 + *minute * 60 + *second - offset_minutes * 60;
    // The sum is done in 128 bits so the nanosecond total cannot overflow before it is scaled
    // down.
    const __int128 total_nanos = static_cast<__int128>(seconds) * 1'000'000'000 + nanos;
    // Division of __int128 truncates towards zero, as the millisecond value must.
    return static_cast<std::int64_t>(total_nanos / 1'000'000);
}

std::string session_path_text(const fs::path& path) {
    // Gives valid UTF-8 text for a path whose bytes may not be, as used for the cache and session
    // rows.
    return text::to_valid_utf8(path.native());
}

}  // namespace velmo::catalog
