/*
 * Exercises the dropped-file grant flow: a drop records one-shot grants, and a read checks the
 * path against a live grant, spends it, and returns name, mime type, base64 data and size, or a
 * refusal text. The fixture gives each test a fresh canonical temporary folder and a ManualClock
 * shared with the grants, so expiry moves only when a test advances it. The tests cover expiry,
 * size limits, file kinds, symlink swaps, concurrent reads, a poisoned lock and the field helpers.
 * The command fixture then drives the same read through the app's command table, where arguments
 * are checked before managed state.
 */
#include "dropped_files/dropped_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "lib/base64.hpp"
#include "support/command_harness.hpp"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DroppedFiles : public ::testing::Test {
  protected:
    DroppedFiles() {
        std::string pattern = (fs::temp_directory_path() / "velmo-dropped-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX inside the buffer, so afterwards pattern names the created
        // folder; a failure is only an EXPECT, so the test still runs.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        // The canonical form means paths built from dir carry no symlinked component of the
        // temporary directory.
        dir = fs::canonical(pattern);
    }
    // remove_all also clears the symlinks and the fifo that some tests leave behind.
    ~DroppedFiles() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const std::string& content) {
        fs::path path = dir / name;
        // The temporary stream is flushed and closed at the end of the statement, so the content
        // is on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void drop(std::vector<fs::path> paths) { record_dropped_file_grants(grants, paths); }
    std::expected<DroppedPromptFile, std::string> read(const fs::path& path) {
        return read_dropped_file(path.string(), grants);
    }

    fs::path dir;
    // Steady time starts one hour in and moves only through advance.
    platform::ManualClock clock{0, std::chrono::steady_clock::time_point(1h)};
    // It is declared after clock, so clock is built first and outlives grants.
    DroppedFileGrants grants{clock};
};

std::expected<DroppedPromptFile, std::string> refused(std::string_view text) {
    return std::unexpected(std::string(text));
}

TEST_F(DroppedFiles, ADroppedFileIsReadOnceAndThenRefused) {
    fs::path notes = write("notas.md", "abc");
    drop({notes});
    // "abc" encodes to YWJj with size 3, and the .md name maps to text/plain.
    EXPECT_EQ(read(notes), (DroppedPromptFile{"notas.md", "text/plain", "YWJj", 3}));
    EXPECT_EQ(read(notes), refused(DROPPED_FILE_NOT_GRANTED_ERROR));
    // A file that was never dropped gets the same refusal as a spent grant.
    EXPECT_EQ(read(write("never.txt", "x")), refused(DROPPED_FILE_NOT_GRANTED_ERROR));
}

TEST_F(DroppedFiles, AnyPathOfTheSameFileMatchesItsGrant) {
    fs::create_directory(dir / "sub");
    fs::path file = write("sub/a.txt", "abc");
    fs::create_symlink(file, dir / "link.txt");
    drop({dir / "link.txt"});
    // The test expects the grant on the symlink to match a path that reaches the same file through
    // a different spelling.
    EXPECT_TRUE(read(dir / "sub" / ".." / "sub" / "a.txt").has_value());
}

// Trace: all three are dropped at t=0 and renewed is dropped again at 40s. At 60s−1ms early still
// passes, at exactly 60s late is refused, and renewed lives until 100s, so 100s−1ms passes.
TEST_F(DroppedFiles, AGrantLivesSixtySecondsFromItsLatestDrop) {
    fs::path early = write("early.txt", "1");
    fs::path late = write("late.txt", "2");
    fs::path renewed = write("renewed.txt", "3");
    drop({early, late, renewed});
    clock.advance(40s);
    drop({renewed});
    clock.advance(20s - 1ms);
    EXPECT_TRUE(read(early).has_value());
    clock.advance(1ms);
    EXPECT_EQ(read(late), refused(DROPPED_FILE_NOT_GRANTED_ERROR));
    clock.advance(40s - 1ms);
    EXPECT_TRUE(read(renewed).has_value());
}

TEST_F(DroppedFiles, SizeLimitsAndEmptyFilesSpendTheGrant) {
    fs::path at_limit = write("limite.bin", std::string(MAX_DROPPED_FILE_BYTES, 'x'));
    fs::path over = write("grande.bin", std::string(MAX_DROPPED_FILE_BYTES + 1, 'x'));
    fs::path empty = write("vazio.txt", "");
    drop({at_limit, over, empty});

    auto whole = read(at_limit);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->size, MAX_DROPPED_FILE_BYTES);
    // Base64 needs four characters per three bytes: 16,777,216 = 4 × 4,194,304, which puts the
    // limit at 12,582,912 bytes, a multiple of three, so there is no padding.
    EXPECT_EQ(whole->data.size(), 16'777'216u);
    // The .bin extension has no mime type.
    EXPECT_EQ(whole->mime_type, "");

    EXPECT_EQ(read(over), refused("grande.bin excede o limite de 12 MB."));
    // A refusal for size still spends the grant, so the second read reports that no grant exists.
    EXPECT_EQ(read(over), refused(DROPPED_FILE_NOT_GRANTED_ERROR));
    EXPECT_EQ(read(empty), refused("vazio.txt está vazio."));
    EXPECT_EQ(read(empty), refused(DROPPED_FILE_NOT_GRANTED_ERROR));
}

TEST_F(DroppedFiles, OnlyRegularFilesAreRead) {
    fs::create_directory(dir / "pasta");
    fs::path fifo = dir / "fila";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    drop({dir / "pasta", fifo});
    // A granted folder is refused with the folder error rather than opened.
    EXPECT_EQ(read(dir / "pasta"), refused(DROPPED_FILE_FOLDER_ERROR));
    // Opened without blocking and refused: no writer ever comes.
    EXPECT_EQ(read(fifo), refused("Não foi possível abrir o arquivo solto."));
}

TEST_F(DroppedFiles, ASymlinkSwappedInAfterTheDropIsRefused) {
    fs::path secret = write("segredo.txt", "chave");
    fs::path dropped = write("foto.png", "png");
    drop({dropped});
    fs::remove(dropped);
    fs::create_symlink(secret, dropped);
    // After the swap the path leads to a file that was never dropped, so it is refused as
    // ungranted.
    EXPECT_EQ(read(dropped), refused(DROPPED_FILE_NOT_GRANTED_ERROR));
}

TEST_F(DroppedFiles, AMissingPathLeavesTheGrantInPlace) {
    fs::path file = write("volta.txt", "1");
    drop({file});
    fs::remove(file);
    // A missing file gives the access error but keeps the grant, so the read on the last line can
    // still use it.
    EXPECT_EQ(read(file), refused(DROPPED_FILE_ACCESS_ERROR));
    EXPECT_EQ(read_dropped_file("", grants), refused(DROPPED_FILE_ACCESS_ERROR));
    write("volta.txt", "2");
    // A NUL byte must not cut the path down to the granted file's name.
    EXPECT_EQ(read_dropped_file(file.string() + std::string(1, '\0') + "x", grants),
              refused(DROPPED_FILE_ACCESS_ERROR));
    // The rewritten file holds "2", which encodes to Mg== with size 1.
    EXPECT_EQ(read(file), (DroppedPromptFile{"volta.txt", "text/plain", "Mg==", 1}));
}

TEST_F(DroppedFiles, ADropRecordsAtMost64Grants) {
    std::vector<fs::path> paths;
    for (int i = 0; i < 70; ++i) paths.push_back(write("f" + std::to_string(i) + ".txt", "x"));
    // Paths that do not exist are skipped without using a place.
    paths.insert(paths.begin() + 3, dir / "missing.txt");
    drop(paths);
    // Removing it again lines paths[i] back up with file f<i>.
    paths.erase(paths.begin() + 3);
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(read(paths[i]).has_value(), i < 64) << i;
    }
}

TEST_F(DroppedFiles, ConcurrentReadsOfOneGrantLetExactlyOnePass) {
    fs::path file = write("corrida.txt", "x");
    drop({file});
    std::atomic<int> passed{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            if (read(file)) ++passed;
        });
    }
    for (auto& reader : readers) reader.join();
    // Eight readers race for one grant, and only one may spend it.
    EXPECT_EQ(passed.load(), 1);
}

TEST_F(DroppedFiles, APoisonedMapIgnoresDropsAndRefusesReads) {
    fs::path file = write("a.txt", "x");
    drop({file});
    try {
        // The exception leaves the scope while the lock is held, which poisons the map.
        auto map = grants.map().lock();
        throw std::runtime_error("crash while holding the grants");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(grants.map().is_poisoned());
    // A drop into a poisoned map records nothing, so b.txt below is refused like a.txt.
    drop({write("b.txt", "y")});
    EXPECT_EQ(read(file), refused(DROPPED_FILE_VALIDATE_ERROR));
    EXPECT_EQ(read(dir / "b.txt"), refused(DROPPED_FILE_VALIDATE_ERROR));
}

TEST(DroppedFileFields, MimeTypeNameAndBase64) {
    // These cases show that case is ignored, only the last extension counts, a name that starts
    // with its only dot has no extension, and a trailing dot or a non-UTF-8 extension gives no
    // type.
    const std::pair<const char*, const char*> mime_cases[] = {
        {"/x/PHOTO.JPG", "image/jpeg"},
        {"/x/notes.Markdown", "text/plain"},
        {"/x/archive.tar.gz", ""},
        {"/x/Makefile", ""},
        {"/x/.env", ""},
        {"/x/settings.env", "text/plain"},
        {"/x/data.JSONC", "application/json"},
        {"/x/a.yml", "application/yaml"},
        {"/x/i.svg", "image/svg+xml"},
        {"/x/doc.pdf", "application/pdf"},
        {"/x/trailing.", ""},
        {"/x/..env", "text/plain"},
        {"/x/a.\xff", ""},
    };
    for (const auto& [path, mime] : mime_cases) EXPECT_EQ(mime_type_for_path(path), mime) << path;

    EXPECT_EQ(dropped_file_name("/x/relatório.txt"), "relatório.txt");
    // The invalid byte 0xff is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(dropped_file_name("/x/a\xff.txt"), "a\xef\xbf\xbd.txt");
    // "/" has no file name, so the fallback name is used.
    EXPECT_EQ(dropped_file_name("/"), "arquivo");

    // Each input length from 0 to 3 checks a different padding: two, one or no '='.
    const std::pair<std::string, std::string> base64_cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, encoded] : base64_cases) {
        EXPECT_EQ(encode_base64_standard(bytes), encoded);
    }
}

class DroppedFileCommand : public DroppedFiles {
  protected:
    DroppedFileCommand() { EXPECT_TRUE(add_commands(app.commands(), dropped_file_commands())); }
    // The destructor body runs before any member is destroyed, so the pool is shut down while app
    // and the other members still exist.
    ~DroppedFileCommand() override { pool.shutdown(); }

    std::string invoke(std::string args) {
        harness::Answer answer = harness::invoke(app, "read_dropped_prompt_file", std::move(args));
        // The prefix records whether the command resolved or rejected.
        return (answer.ok ? "resolve " : "reject ") + answer.text;
    }

    BlockingPool pool;
    RecordingEventEmitter events;
    platform::Environment environment;
    AppContext app{pool, events, environment, clock};
};

// A missing key is reported before the missing state, and the second call shows the state check
// once the path is present.
TEST_F(DroppedFileCommand, ReadsItsPathBeforeItsState) {
    EXPECT_EQ(invoke("{}"),
              "reject invalid args `path` for command `read_dropped_prompt_file`: command "
              "read_dropped_prompt_file missing required key path");
    EXPECT_EQ(invoke(R"({"path":"/nada"})"),
              "reject state not managed for field `grants` on command `read_dropped_prompt_file`. "
              "You must call `.manage()` before using this command");
}

TEST_F(DroppedFileCommand, AnswersTheFileAsCompactJson) {
    auto shared = std::make_shared<DroppedFileGrants>(clock);
    ASSERT_TRUE(app.manage(shared));
    // The quote in the name checks JSON escaping, and "{}\n" encodes to e30K with size 3.
    fs::path file = write("a\"b.json", "{}\n");
    record_dropped_file_grants(*shared, std::vector<fs::path>{file});
    contract::Value args = {{"path", file.string()}};
    EXPECT_EQ(
        invoke(contract::to_compact(args)),
        R"(resolve {"name":"a\"b.json","mimeType":"application/json","data":"e30K","size":3})");
    // The grant was spent by the first call, so the same arguments are now rejected.
    EXPECT_EQ(invoke(contract::to_compact(args)),
              "reject Este arquivo não foi recebido por um arraste recente. Arraste-o novamente "
              "para anexar.");
}

}  // namespace
}  // namespace velmo
