// Finding session folders and files, fingerprints, and reading one session file.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "catalog/session_import.hpp"
#include "import_support.hpp"

namespace velmo::catalog {
namespace {

namespace fs = std::filesystem;
using testing::header_line;
using testing::TempDir;
using testing::title_line;
using testing::write_file;

// The modification time write_file gives each file, in milliseconds: 1,700,000,000 seconds times
// 1000.
constexpr std::int64_t MTIME_MILLIS = testing::FILE_SECONDS * 1000;

// The creation time the reader falls back to, as the file system reports it.
std::optional<std::int64_t> birth_millis(const fs::path& path) {
    // statx is asked for the birth time only.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0) return std::nullopt;
    // File systems that keep no birth time leave STATX_BTIME out of the mask; the caller then
    // expects the modification time instead.
    if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    // Seconds and nanoseconds become milliseconds with the nanoseconds truncated: 5 s and
    // 2,500,000 ns give 5002.
    return info.stx_btime.tv_sec * 1000 + info.stx_btime.tv_nsec / 1'000'000;
}

// One file to read and what the reader should give; the fields after readable matter only for
// readable files.
struct ReadCase {
    const char* name;
    std::string bytes;
    bool readable;
    std::string id = "";
    std::string cwd = "";
    std::string title = "";
    std::vector<std::string> known_titles = {};
    std::uint64_t malformed = 0;
    std::optional<std::int64_t> created_at = {};  // nullopt: the file's creation time
};

TEST(ReadSessionFile, LinesHeadersAndTitles) {
    // 20,000 bytes, used to build lines longer than the reader's buffer, both in a message line
    // and in a header title.
    const std::string big_member(20'000, 'x');
    // The chosen title is the last non-blank title line, trimmed, else the header's title, else
    // "Sessão importada"; known_titles lists title lines in first-seen order, then the header's
    // title or that default if not already present, so titles A, B, A under header H give {A, B,
    // H}.
    const std::vector<ReadCase> cases = {
        {"header on line 3, title before it",
         title_line("  A ") +
             R"({"type":"message","content":{"parts":[1,{"a":null}]}})"
             "\n" +
             header_line("s1", "/w", R"(,"timestamp":1700000000)"),
         true,
         "s1",
         "/w",
         "A",
         {"A", "Sessão importada"},
         0,
         1'700'000'000'000},
        {"first complete session line is the header",
         R"({"type":"session","id":"x"})"
         "\n" +
             header_line("s2", "/w2", R"(,"title":" Plano ")") +
             header_line("later", "/other", R"(,"title":"Outro")"),
         true,
         "s2",
         "/w2",
         "Plano",
         {"Plano"},
         0},
        {"titles A, B, A and a blank title",
         header_line("s3", "/w", R"(,"title":"H")") + title_line("A") + title_line("B") +
             title_line("A") + title_line("   ") +
             R"({"type":"title"})"
             "\n",
         true,
         "s3",
         "/w",
         "A",
         {"A", "B", "H"},
         0},
        {"a title equal to the header's is listed once",
         header_line("s4", "/w", R"(,"title":"H")") + title_line("H"),
         true,
         "s4",
         "/w",
         "H",
         {"H"},
         0},
        {"CRLF, a blank line and a cut-off last line",
         R"({"type":"session","id":"s5","cwd":"/w"})"
         "\r\n\r\n" +
             std::string(R"({"type":"title","title":"T"})") + "\r\n" + R"({"type":"ti)",
         true,
         "s5",
         "/w",
         "T",
         {"T", "Sessão importada"},
         2},
        {"last line without a line feed still counts",
         title_line("Z") + R"({"type":"session","id":"s6","cwd":"/w"})",
         true,
         "s6",
         "/w",
         "Z",
         {"Z", "Sessão importada"},
         0},
        {"duplicate keys and a numeric title are malformed",
         R"({"type":"session","type":"session","id":"d","cwd":"/d"})"
         "\n" +
             header_line("s7", "/w") +
             R"({"type":"title","title":5})"
             "\n",
         true,
         "s7",
         "/w",
         "Sessão importada",
         {"Sessão importada"},
         2},
        {"lines longer than the read buffer",
         R"({"type":"message","content":")" + big_member + "\"}\n" +
             header_line("s8", "/w", R"(,"title":")" + big_member + "\"") + title_line("fim"),
         true,
         "s8",
         "/w",
         "fim",
         {"fim", big_member},
         0},
        {"an empty id is accepted",
         header_line("", "/w"),
         true,
         "",
         "/w",
         "Sessão importada",
         {"Sessão importada"},
         0},
        {"no usable header, whatever the titles",
         title_line("A") + R"({"type":"session","cwd":"/w"})"
                           "\n",
         false},
        {"a byte that is not UTF-8",
         header_line("s9", "/w") + "{\"type\":\"title\",\"title\":\"a\xff\"}\n", false},
        {"a byte that is not UTF-8 in a malformed line", header_line("s9", "/w") + "\xff\n", false},
        {"an empty file", "", false},
    };
    // The header is the first session line with both an id and a cwd, an empty id allowed; later
    // headers are ignored. A blank line, a cut-off line, duplicate keys or a non-string title each
    // add one malformed line without failing, while any non-UTF-8 byte, a missing header or an
    // empty file makes the file unreadable.
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so its creation time is read from its own path.
        auto path = dir / ("case" + std::to_string(n++) + ".jsonl");
        write_file(path, c.bytes);
        auto file = read_ruvo_session_file(path);
        ASSERT_EQ(file.has_value(), c.readable);
        if (!file) continue;
        EXPECT_EQ(file->ruvo_session_id, c.id);
        EXPECT_EQ(file->cwd, c.cwd);
        EXPECT_EQ(file->title, c.title);
        EXPECT_EQ(file->known_titles, c.known_titles);
        EXPECT_EQ(file->malformed_lines, c.malformed);
        // updated_at is always the file's modification time, here 1,700,000,000,000 ms.
        EXPECT_EQ(file->updated_at, MTIME_MILLIS);
        // created_at is the header's time when the case gives one, else the birth time, else the
        // modification time where the file system keeps no birth time.
        EXPECT_EQ(file->created_at,
                  c.created_at.value_or(birth_millis(path).value_or(MTIME_MILLIS)));
    }
}

// Header timestamps in seconds, milliseconds, fractions and date-time text set created_at;
// "2023-11-15T00:13:20.123+02:00" is 22:13:20.123 UTC, the same instant as 1700000000.123 seconds.
// A date without time, a boolean or null falls back to the file's times.
TEST(ReadSessionFile, HeaderTimestampsAndFallbacks) {
    struct Case {
        const char* timestamp;
        std::optional<std::int64_t> created;  // nullopt: the file's creation time
    };
    const std::vector<Case> cases = {
        {"1700000000", 1'700'000'000'000},
        {"1700000000123", 1'700'000'000'123},
        {"1700000000.5", 1'700'000'000'500},
        {R"("2023-11-14T22:13:20Z")", 1'700'000'000'000},
        {R"("2023-11-15T00:13:20.123+02:00")", 1'700'000'000'123},
        {R"("2023-11-14")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        // Each case overwrites the same file, and write_file resets its modification time each
        // time.
        auto path = dir / "t.jsonl";
        write_file(path, header_line("s", "/w", std::string(R"(,"timestamp":)") + c.timestamp));
        auto file = read_ruvo_session_file(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->created_at, c.created.value_or(birth_millis(path).value_or(MTIME_MILLIS)));
    }
}

TEST(ReadSessionFile, UnreadableFilesGiveNothing) {
    TempDir dir;
    EXPECT_FALSE(read_ruvo_session_file(dir / "missing.jsonl"));
    // A FIFO must not block the reader.
    auto fifo = dir / "pipe.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_ruvo_session_file(fifo));
    // A modification time before the epoch.
    auto old = dir / "old.jsonl";
    // A time of -10 seconds makes the file unreadable even though its header is valid.
    write_file(old, header_line("s", "/w"), -10);
    EXPECT_FALSE(read_ruvo_session_file(old));
}

// Numbers below 100,000,000,000 in size are seconds and are multiplied by 1000, from there on they
// are milliseconds: 99999999999 becomes 99,999,999,999,000 while 100000000000 is kept, and -5
// gives -5000. Fractions are truncated towards zero: -1.0009 s is -1000.9 ms, giving -1000.
TEST(JsonTimestampMillis, NumbersAndTexts) {
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    // Texts must be full date-times with a T, a Z or a colon offset, in either letter case; second
    // 60 is accepted and lands on 2017-01-01T00:00:00Z. A date alone, no zone, a space separator,
    // an impossible date, hour 24, an empty fraction, an offset without a colon or trailing text
    // give nothing.
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"-5", -5000},
        {"99999999999", 99'999'999'999'000},
        {"100000000000", 100'000'000'000},
        {"-100000000000", -100'000'000'000},
        {"9223372036854775807", MAX},
        {"18446744073709551615", std::nullopt},  // beyond 2^63 as a double
        {"1.5", 1500},
        {"-1.0009", -1000},
        {"1e3", 1'000'000},
        {"1e11", 100'000'000'000},
        {"9.2e18", 9'200'000'000'000'000'000},
        {"9223372036854775808.0", MAX},  // exactly 2^63 saturates
        {"1e300", std::nullopt},
        {R"("2023-11-14T22:13:20Z")", 1'700'000'000'000},
        {R"("2023-11-14t22:13:20.9999z")", 1'700'000'000'999},
        {R"("2023-11-14T17:13:20-05:00")", 1'700'000'000'000},
        {R"("1969-12-31T23:59:59.9995Z")", 0},  // truncated towards zero
        {R"("1969-12-31T23:59:58.5Z")", -1500},
        {R"("2016-12-31T23:59:60Z")", 1'483'228'800'000},
        {R"("2023-11-14")", std::nullopt},
        {R"("2023-11-14T22:13:20")", std::nullopt},
        {R"("2023-11-14 22:13:20Z")", std::nullopt},
        {R"("2023-02-30T00:00:00Z")", std::nullopt},
        {R"("2023-11-14T24:00:00Z")", std::nullopt},
        {R"("2023-11-14T22:13:20.Z")", std::nullopt},
        {R"("2023-11-14T22:13:20+0200")", std::nullopt},
        {R"("2023-11-14T22:13:20Z ")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1700000000]", std::nullopt},
        {R"({"s":1})", std::nullopt},
    };
    // Values up to exactly 2^63 saturate to the int64 maximum, while larger ones such as 2^64 and
    // 1e300 give nothing.
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        // Each case is parsed as JSON text first; only the parse is asserted, so a malformed case
        // stops at once.
        auto value = contract::parse_json_text(json);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(json_timestamp_millis(*value), expected);
    }
}

// The fingerprint pairs the size in bytes with the modification time in nanoseconds.
TEST(SessionFileFingerprint, SizeAndNanosecondTime) {
    TempDir dir;
    auto path = dir / "f.jsonl";
    write_file(path, "12345");
    testing::set_mtime(path, testing::FILE_SECONDS, 123'456'789);
    // 5 bytes, and 1,700,000,000 s plus 123,456,789 ns, giving 1,700,000,000,123,456,789 ns.
    EXPECT_EQ(session_file_fingerprint(path),
              (FileFingerprint{5, testing::FILE_SECONDS * 1'000'000'000 + 123'456'789}));
    testing::set_mtime(path, -1, 0);
    // A modification time before the epoch gives no fingerprint, as does a missing file.
    EXPECT_FALSE(session_file_fingerprint(path));
    EXPECT_FALSE(session_file_fingerprint(dir / "missing.jsonl"));
}

TEST(SessionRoots, EnvironmentExtraRootsAndProfiles) {
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / ".ruvo/profiles/p1");
    fs::create_directories(home / ".ruvo/profiles/p2");
    fs::create_directory_symlink(home / ".ruvo/profiles/p1", home / ".ruvo/profiles/plink");
    write_file(home / ".ruvo/profiles/not-a-folder", "");
    const fs::path sessions = dir / "sessions";
    fs::create_directories(sessions);
    fs::create_directory_symlink(sessions, dir / "sessions-link");

    using Map = platform::Environment::Map;
    {
        SCOPED_TRACE("blank variables count as unset");
        platform::Environment env(Map{{"ZU_CONFIG_DIR", " \t "}, {"ZU_CODING_AGENT_DIR", ""}});
        auto roots = session_roots(env, home, {});
        // The default root comes first; only the profile roots after it are sorted, since their
        // order is not fixed.
        std::sort(roots.begin() + 1, roots.end());
        // Blank variables leave the default root plus one agent/sessions root per real profile
        // folder; the link plink and the plain file not-a-folder add nothing.
        EXPECT_EQ(roots, (std::vector<fs::path>{home / ".ruvo/agent/sessions",
                                                home / ".ruvo/profiles/p1/agent/sessions",
                                                home / ".ruvo/profiles/p2/agent/sessions"}));
    }
    {
        SCOPED_TRACE("relative and absolute variables, duplicates and relative extra roots");
        platform::Environment env(Map{{"ZU_CONFIG_DIR", " cfg "},
                                      {"ZU_CODING_AGENT_DIR", (dir / "agent").string()},
                                      {"ZU_CODING_AGENT_SESSION_DIR", sessions.string()}});
        // Of the extra roots, the trailing-slash spelling and the link both name the sessions
        // folder already listed and are dropped, "relative" and "" are dropped, and the absent
        // dir/extra is kept.
        auto roots = session_roots(env, home,
                                   {sessions.string() + "/", (dir / "sessions-link").string(),
                                    "relative", "", (dir / "extra").string()});
        // The config folder is trimmed and, being relative, taken under home; each variable's root
        // follows in order, and neither the default root nor the profiles are listed.
        EXPECT_EQ(roots, (std::vector<fs::path>{home / "cfg/agent/sessions", dir / "agent/sessions",
                                                sessions, dir / "extra"}));
    }
}

// The files of a result, as paths below `base`, sorted.
std::vector<std::string> relative_sorted(const std::vector<FoundSessionFile>& files,
                                         const fs::path& base) {
    // Paths are made relative to base and sorted so results compare regardless of walk order.
    std::vector<std::string> out;
    for (const auto& file : files)
        out.push_back(fs::path(file.path).lexically_relative(base).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CollectSessionFiles, WalkNamesLinksAndDuplicates) {
    TempDir dir;
    const fs::path home = dir / "home";
    const fs::path root = home / ".ruvo/agent/sessions";
    // Names ending in .jsonl in any letter case count; d.json, e.jsonl.bak and g.jsonlx do not.
    for (const char* name : {"a.jsonl", "B.JSONL", "c.Jsonl", "d.json", "e.jsonl.bak", ".jsonl",
                             "..jsonl", "sub/deep/f.jsonl", "g.jsonlx"}) {
        write_file(root / name, "");
    }
    // A folder whose name ends in .jsonl is not a file to list.
    fs::create_directories(root / "folder.jsonl");
    // Links to a file, to folders, back to the root and to nothing give no entries of their own.
    fs::create_symlink(root / "a.jsonl", root / "link.jsonl");
    fs::create_directory_symlink(root / "sub", root / "linkdir");
    fs::create_directory_symlink(root, root / "sub/loop");
    fs::create_symlink(root / "missing", root / "dangling.jsonl");
    write_file(home / ".ruvo/profiles/p1/agent/sessions/p.jsonl", "");
    write_file(dir / "outside/o.jsonl", "");
    write_file(dir / "plain-file", "");
    // Another name of a.jsonl in a root walked later: the same file.
    fs::create_hard_link(root / "a.jsonl", dir / "outside/hard.jsonl");

    platform::Environment env;
    // The nested root finds f.jsonl a second time; the plain file cannot be listed; the
    // missing root counts nothing; the relative root is left out.
    auto list = collect_ruvo_session_files(
        env, home,
        {(root / "sub").string(), (dir / "plain-file").string(), (dir / "missing").string(),
         "outside", (dir / "outside").string()});
    // Only the plain file given as a root counts as unreadable; the missing root adds nothing.
    EXPECT_EQ(list.unreadable, 1u);
    // ".jsonl" alone is left out while "..jsonl" is kept; f.jsonl appears once though two roots
    // reach it, a.jsonl once though hard.jsonl names the same file, and the profile p1 root is
    // walked by default.
    EXPECT_EQ(relative_sorted(list.files, dir.path()),
              (std::vector<std::string>{
                  "home/.ruvo/agent/sessions/..jsonl", "home/.ruvo/agent/sessions/B.JSONL",
                  "home/.ruvo/agent/sessions/a.jsonl", "home/.ruvo/agent/sessions/c.Jsonl",
                  "home/.ruvo/agent/sessions/sub/deep/f.jsonl",
                  "home/.ruvo/profiles/p1/agent/sessions/p.jsonl", "outside/o.jsonl"}));
    // Each file comes with the fingerprint of its metadata as the walk read it.
    for (const auto& file : list.files) {
        EXPECT_TRUE(file.fingerprint) << file.path;
        // The fingerprint recorded during the walk equals a fresh one because nothing changed the
        // files since.
        EXPECT_EQ(file.fingerprint, session_file_fingerprint(file.path)) << file.path;
    }

    // A home with no session folders gives no files and no unreadable roots.
    auto none = collect_ruvo_session_files(env, dir / "nobody-home", {});
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.unreadable, 0u);
}

// Runs `work` in a child process and returns the text it gives, or "child failed" (also when
// it gives none).
std::string in_child(const std::function<std::optional<std::string>()>& work) {
    // The pipe carries the child's text to the parent.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    // In the child, _exit ends the process without running the test framework's exit handlers;
    // exit code 3 marks that work gave no text.
    if (child == 0) {
        ::close(fds[0]);
        auto out = work();
        if (!out) ::_exit(3);
        (void)!::write(fds[1], out->data(), out->size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so read reaches end of file once the child exits.
    std::string out;
    char buffer[64];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal or any nonzero exit, 3 included, becomes "child failed".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

// Runs collect_jsonl_files on `root` as the unprivileged user when this process is root (root
// reads every folder whatever its mode) and returns "<unreadable> <files>".
std::string walk_as_unprivileged(const fs::path& root) {
    return in_child([&]() -> std::optional<std::string> {
        // As root the child drops supplementary groups, then group ids, then user ids to 65534;
        // the user id goes last because changing group ids afterwards would no longer be
        // permitted.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            return std::nullopt;
        }
        std::vector<FoundSessionFile> files;
        // collect_jsonl_files appends found files and returns the count of folders it could not
        // list.
        auto unreadable = collect_jsonl_files(root, files);
        return std::to_string(unreadable) + " " + std::to_string(files.size());
    });
}

// A session folder mounted a second time inside itself: its files reached again through the
// mount are the same files (device and inode) and are listed once, and the walk ends. Needs a
// mount namespace of its own (as root, or through a user namespace); skipped where the system
// grants neither.
TEST(CollectSessionFiles, FolderMountedAgainInsideItselfIsListedOnce) {
    TempDir dir;
    const fs::path home = dir / "home";
    const fs::path root = home / ".ruvo/agent/sessions";
    write_file(root / "a.jsonl", "");
    write_file(root / "sub/b.jsonl", "");
    fs::create_directories(root / "sub/mount");
    // The work happens in a child so the namespace and the mount never touch the test process.
    const std::string out = in_child([&]() -> std::optional<std::string> {
        // Root can create a mount namespace directly; otherwise a user namespace may grant it.
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return "skip";
        }
        // Private, so that nothing of this reaches the rest of the system.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(root.c_str(), (root / "sub/mount").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            // Either mount failing means the system grants no mount here, and the test is skipped.
            return "skip";
        }
        // Confirms the bind mount is visible before relying on it; otherwise the expectation fails
        // with "mount not seen".
        if (!fs::exists(root / "sub/mount/sub/b.jsonl")) return "mount not seen";
        // The mount point is passed as an extra root on top of the default one, so the same files
        // are reached both directly and through the mount.
        auto list = collect_ruvo_session_files(platform::Environment(), home,
                                               {(root / "sub/mount").string()});
        std::vector<std::string> names;
        for (const auto& file : list.files) {
            names.push_back(fs::path(file.path).lexically_relative(root).string());
        }
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names) joined += name + " ";
        return joined + std::to_string(list.unreadable);
    });
    if (out == "skip") GTEST_SKIP() << "no mount namespace here";
    // Paths relative to root show only the direct names, and the walk finishes with no unreadable
    // folder.
    EXPECT_EQ(out, "a.jsonl sub/b.jsonl 0");
}

TEST(CollectSessionFiles, FolderThatCannotBeListedCountsOnce) {
    TempDir dir;
    // mkdtemp made the folder owner-only, so it is opened to all for the child running as 65534.
    fs::permissions(dir.path(), fs::perms::all);  // let the unprivileged child in
    const fs::path root = dir / "root";
    write_file(root / "open/x.jsonl", "");
    write_file(root / "locked/hidden.jsonl", "");
    write_file(root / "locked/deeper/more.jsonl", "");
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "open", fs::perms::all);
    // With no permissions the unprivileged child cannot list locked, so neither hidden.jsonl nor
    // deeper is reached.
    fs::permissions(root / "locked", fs::perms::none);
    // From root: one unreadable folder and one file, x.jsonl; deeper adds nothing because it is
    // never reached.
    EXPECT_EQ(walk_as_unprivileged(root), "1 1");
    // Walking the locked folder itself counts it once and finds nothing.
    EXPECT_EQ(walk_as_unprivileged(root / "locked"), "1 0");
    // Owner permissions are restored so the folder's contents can be removed; TempDir restores
    // only its top folder.
    fs::permissions(root / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace velmo::catalog
