/*
 * Exercises the filesystem helpers: canonical path resolution, atomic replacement of a file, a
 * rename that refuses to overwrite, and size-bounded reads that accept regular files only. Each
 * test works inside its own TempDir, so no state is shared between tests. Failure cases check both
 * the exact localized error text and that nothing on disk changed. entry_count runs after atomic
 * writes to prove no temporary sibling was left behind.
 */
#include "platform/filesystem.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.hpp"

namespace velmo::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::size_t entry_count(const fs::path& dir) {
    // The braced {} becomes a default-constructed directory_iterator, the end iterator, so
    // distance walks each entry of this folder once without recursing.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(CanonicalPath, ResolvesLinksAndDotsAndFailsOnMissing) {
    TempDir dir;
    fs::create_directory(dir / "real");
    write_text(dir / "real" / "f.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The root is canonicalized too, because the temporary folder may itself sit under a symlink;
    // the expectation then compares canonical path with canonical path.
    auto canonical_root = canonical_path(dir.path());
    ASSERT_TRUE(canonical_root);
    // Mixes a directory symlink with ".." and "." segments, so the result must end on the real
    // folder's file.
    auto got = canonical_path(dir / "link/../link/./f.txt");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, *canonical_root / "real" / "f.txt");

    auto missing = canonical_path(dir / "nope");
    ASSERT_FALSE(missing);
    // Errors are the path followed by the localized reason for a missing entry.
    EXPECT_EQ(missing.error(), (dir / "nope").string() + ": arquivo ou pasta não encontrado");
}

TEST(AtomicWrite, ReplacesContentWithTheAskedMode) {
    TempDir dir;
    fs::path target = dir / "config.json";
    ASSERT_TRUE(write_file_atomic(target, "first"));
    // The second write asks for 0600, so the mode must be applied to the replacement rather than
    // carried over from the file it replaces.
    ASSERT_TRUE(write_file_atomic(target, "second", 0600));
    EXPECT_EQ(read_text(target), "second");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entry_count(dir.path()), 1u);  // no temporary sibling left behind
}

TEST(AtomicWrite, FailureMidWriteKeepsTheOldContentAndRemovesTheTemporary) {
    TempDir dir;
    fs::path target = dir / "settings.json";
    write_text(target, "old content");
    // A file-size limit makes the write itself fail (root is not exempt from it). The limit is
    // per process, so the write happens in a child.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Four bytes is less than the 28-byte new content. The limit only affects writes, so the
        // existing file is untouched by it.
        rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_file_atomic(target, "new content that is too long");
        bool file_too_large =
            !written && written.error().find("arquivo grande demais") != std::string::npos;
        ::_exit(file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
    // The parent sees the old content intact and only the target in the folder, so the partial
    // temporary was removed.
    EXPECT_EQ(read_text(target), "old content");
    EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(AtomicWrite, UnwritablePlacesFailWithoutSideEffects) {
    TempDir dir;
    write_text(dir / "plain", "data");
    fs::create_directory(dir / "folder");
    write_text(dir / "folder" / "inside", "kept");

    auto under_file = write_file_atomic(dir / "plain" / "x.json", "y");
    ASSERT_FALSE(under_file);
    // A path that goes through a regular file as if it were a folder fails with the not-a-folder
    // reason.
    EXPECT_NE(under_file.error().find("não é uma pasta"), std::string::npos) << under_file.error();

    // A folder in the target's place is not replaced; the temporary file is cleaned up.
    auto over_folder = write_file_atomic(dir / "folder", "y");
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(read_text(dir / "plain"), "data");
    EXPECT_EQ(read_text(dir / "folder" / "inside"), "kept");
    // Only "plain" and "folder" remain, so the temporary created for the refused write was
    // deleted.
    EXPECT_EQ(entry_count(dir.path()), 2u);
}

TEST(RenameNoReplace, MovesOnlyWhenNothingIsInTheWay) {
    TempDir dir;
    write_text(dir / "src", "payload");
    write_text(dir / "file", "existing");
    fs::create_directory(dir / "empty-folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    // A dangling symlink also blocks the move, so the check is whether the name exists, not
    // whether its target does.
    for (const char* blocker : {"file", "empty-folder", "dangling"}) {
        SCOPED_TRACE(blocker);
        auto refused = rename_no_replace(dir / "src", dir / blocker);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), (dir / blocker).string() + ": o arquivo ou pasta já existe");
    }
    EXPECT_EQ(read_text(dir / "file"), "existing");
    EXPECT_TRUE(fs::is_directory(dir / "empty-folder"));

    // With a free name the move succeeds and the source name disappears.
    ASSERT_TRUE(rename_no_replace(dir / "src", dir / "dst"));
    EXPECT_EQ(read_text(dir / "dst"), "payload");
    EXPECT_FALSE(fs::exists(dir / "src"));

    // "src" has already been moved away, so a second attempt reports the source as missing.
    auto missing = rename_no_replace(dir / "src", dir / "other");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("arquivo ou pasta não encontrado"), std::string::npos);
}

TEST(BoundedRead, LimitsAndTruncation) {
    TempDir dir;
    write_text(dir / "five", "12345");
    write_text(dir / "empty", "");
    struct Case {
        const char* file;
        std::uint64_t limit;
        const char* bytes;
        bool truncated;
    };
    const Case cases[] = {
        {"five", 5, "12345", false},          {"five", 4, "1234", true}, {"five", 0, "", true},
        {"five", UINT64_MAX, "12345", false}, {"empty", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " limit " + std::to_string(c.limit));
        auto got = read_regular_file(dir / c.file, c.limit);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->bytes, c.bytes);
        EXPECT_EQ(got->truncated, c.truncated);
    }
}

TEST(BoundedRead, LargeFileIsReadWhole) {
    TempDir dir;
    std::string big(300'000, 'q');
    // One distinct byte deep inside the 300000 reveals chunks that were dropped or joined out of
    // order.
    big[123'456] = 'Z';
    write_text(dir / "big", big);
    // The limit equals the size exactly, so the whole file is read and nothing counts as
    // truncated.
    auto got = read_regular_file(dir / "big", big.size());
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->truncated);
    EXPECT_EQ(got->bytes, big);
}

TEST(BoundedRead, OnlyRegularFilesAreAccepted) {
    TempDir dir;
    // A FIFO with no writer would block a plain open forever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    write_text(dir / "real", "r");
    fs::create_symlink(dir / "real", dir / "link");

    // /dev/null is a character device: it can be opened but must still be refused as not regular.
    for (fs::path p : {dir / "fifo", fs::path("/dev/null"), dir / "folder"}) {
        auto got = read_regular_file(p, 100);
        ASSERT_FALSE(got) << p;
        EXPECT_EQ(got.error(), p.string() + ": não é um arquivo comum");
    }
    EXPECT_EQ(read_regular_file(dir / "link", 100)->bytes, "r");
    // With follow_symlinks false the link itself is examined, and a link is not a regular file.
    auto nofollow = read_regular_file(dir / "link", 100, /*follow_symlinks=*/false);
    ASSERT_FALSE(nofollow);
    EXPECT_EQ(nofollow.error(), (dir / "link").string() + ": não é um arquivo comum");

    auto missing = read_regular_file(dir / "missing", 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir / "missing").string() + ": arquivo ou pasta não encontrado");
}

}  // namespace
}  // namespace velmo::platform
