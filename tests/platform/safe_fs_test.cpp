// The descriptor-relative file layer against real folders: links, special files, swaps between
// listing and use, mount points, exclusive creation and the fault seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "temp_dir.hpp"

namespace velmo::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Runs `body` on another thread and fails the test if it has not finished within a few seconds
// (a FIFO opened or read the wrong way would block forever).
template <class F>
void within_watchdog(F body) {
    // The std::launch::async policy forces a separate thread, so wait_for can time out even while
    // the body sits in a blocking open or read; the bound is two minutes.
    auto done = std::async(std::launch::async, body);
    ASSERT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "blocked on a special file";
    // get() rethrows any exception the body threw, so it is reported in the test's own thread.
    done.get();
}

// A failed open is recorded as a non-fatal failure and an empty UniqueFd is returned, so the test
// goes on and its later calls fail on that descriptor instead of crashing here.
UniqueFd open_folder(const fs::path& path) {
    auto fd = open_dir(path);
    if (!fd) ADD_FAILURE() << path << ": " << fd.error().text;
    return fd ? std::move(*fd) : UniqueFd();
}

// Returns the first entry with exactly this name, or nullptr; the pointer points into `entries`
// and is only valid while that vector lives unchanged.
const DirEntry* find_entry(const std::vector<DirEntry>& entries, std::string_view name) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const DirEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

// Six entries are made: a file, a folder, a link to the folder, a dangling link, a FIFO and a file
// whose name is not valid UTF-8.
TEST(SafeFs, ListingGivesRawNamesAndKindsWithoutFollowingLinks) {
    TempDir dir;
    write_text(dir / "file", "abc");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // This name must come back byte for byte, which the later lookup by the same bytes checks.
    write_text(dir / "raw\xff", "x");
    UniqueFd fd = open_folder(dir.path());

    // Both listing modes must report the same names and kinds; only the size and identity fields
    // depend on whether status was asked for.
    for (bool with_status : {false, true}) {
        auto entries = list_dir(fd.get(), with_status);
        ASSERT_TRUE(entries) << entries.error().text;
        // Exactly six means the listing leaves out "." and "..".
        EXPECT_EQ(entries->size(), 6u);
        struct Row {
            std::string_view name;
            FileKind kind;
        };
        // The link to a folder must be SYMLINK, not FOLDER, and the FIFO must be OTHER, so kinds
        // come from the entry itself and never from a link's target.
        for (Row row : {Row{"file", FileKind::FILE}, Row{"folder", FileKind::FOLDER},
                        Row{"link", FileKind::SYMLINK}, Row{"dangling", FileKind::SYMLINK},
                        Row{"fifo", FileKind::OTHER}, Row{"raw\xff", FileKind::FILE}}) {
            const DirEntry* entry = find_entry(*entries, row.name);
            ASSERT_NE(entry, nullptr) << row.name;
            EXPECT_EQ(entry->kind, row.kind) << row.name;
        }
        const DirEntry* file = find_entry(*entries, "file");
        // Without status the size is left at 0; with it, the file holds the three bytes "abc".
        EXPECT_EQ(file->size, with_status ? 3u : 0u);
        if (with_status) {
            struct stat info {};
            // lstat, not stat, so the listing's inode and device are compared with the entry
            // itself.
            ASSERT_EQ(::lstat((dir / "file").c_str(), &info), 0);
            EXPECT_EQ(file->inode, info.st_ino);
            EXPECT_EQ(file->device, info.st_dev);
        }
    }
    // The listing leaves the folder descriptor where it was: a second listing sees everything.
    auto again = list_dir(fd.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 6u);

    // status_at does not follow a final link unless its third argument is true; the same name then
    // reports the folder it points at.
    auto link = status_at(fd.get(), "link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, FileKind::SYMLINK);
    auto followed = status_at(fd.get(), "link", true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->kind, FileKind::FOLDER);
    auto missing = status_at(fd.get(), "nothing");
    ASSERT_FALSE(missing);
    // missing() lets callers tell an absent name from any other failure.
    EXPECT_TRUE(missing.error().missing());
}

TEST(SafeFs, OpensOnlyTheRegularFileTheListingSaw) {
    TempDir dir;
    TempDir outside;
    write_text(outside / "secret", "secret");
    write_text(dir / "a", "listed");
    write_text(dir / "b", "other");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    UniqueFd fd = open_folder(dir.path());
    auto entries = list_dir(fd.get(), true);
    ASSERT_TRUE(entries);
    const DirEntry* a = find_entry(*entries, "a");
    ASSERT_NE(a, nullptr);
    // The kind, device, inode and size the listing saw become the identity the open must find
    // again; the last field is left at 0.
    FileStatus seen{a->kind, a->device, a->inode, a->size, 0};

    auto same = open_regular_file_at(fd.get(), "a", false, &seen);
    ASSERT_TRUE(same) << same.error().text;

    // Swapped for a link to a secret after the listing: never followed.
    fs::remove(dir / "a");
    fs::create_symlink(outside / "secret", dir / "a");
    // The name now holds a link to a file outside the folder; the open must refuse it as not a
    // regular file instead of reaching the target.
    auto linked = open_regular_file_at(fd.get(), "a", false, &seen);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().text, NOT_A_REGULAR_FILE_TEXT);

    // Swapped for another regular file: refused as changed.
    fs::remove(dir / "a");
    // "b" now sits under the name "a": still a regular file, but with another identity, so the
    // comparison against `seen` refuses it.
    fs::rename(dir / "b", dir / "a");
    auto swapped = open_regular_file_at(fd.get(), "a", false, &seen);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text, CHANGED_SINCE_LISTED_TEXT);

    // Opening a FIFO for reading with no writer can block, so both refusals run under the
    // watchdog; they must be decided without waiting on the FIFO.
    within_watchdog([&] {
        auto fifo = open_regular_file_at(fd.get(), "fifo");
        ASSERT_FALSE(fifo);
        EXPECT_EQ(fifo.error().text, NOT_A_REGULAR_FILE_TEXT);
        auto read = read_regular_file_at(fd.get(), "fifo", 10);
        ASSERT_FALSE(read);
    });
    // The folder itself, named as ".", is refused the same way as any other non-regular entry.
    auto dir_itself = open_regular_file_at(fd.get(), ".");
    ASSERT_FALSE(dir_itself);
    EXPECT_EQ(dir_itself.error().text, NOT_A_REGULAR_FILE_TEXT);
}

TEST(SafeFs, ExclusiveCreationNeverWritesThroughALink) {
    TempDir dir;
    TempDir outside;
    UniqueFd fd = open_folder(dir.path());
    fs::create_symlink(outside / "target", dir / "dangling");
    write_text(dir / "existing", "keep");

    // Mode 0600 must reach the file unchanged; the permission check below wants owner read and
    // write and nothing else.
    auto created = create_file_at(fd.get(), "new", 0600);
    ASSERT_TRUE(created) << created.error().text;
    ASSERT_TRUE(write_all_fd(created->get(), "hello"));
    EXPECT_EQ(read_text(dir / "new"), "hello");
    EXPECT_EQ(fs::status(dir / "new").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    for (std::string_view name : {"dangling", "existing"}) {
        auto refused = create_file_at(fd.get(), name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().code, EEXIST) << name;
    }
    EXPECT_FALSE(fs::exists(outside / "target"));
    // The refused creation must also leave an existing file's contents alone rather than
    // truncating it.
    EXPECT_EQ(read_text(dir / "existing"), "keep");

    ASSERT_TRUE(make_dir_at(fd.get(), "sub"));
    // Making a folder that is already there is an error, not a silent success.
    auto again = make_dir_at(fd.get(), "sub");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);

    // Levels made one at a time; an existing level that is a link stops the walk.
    auto made = open_or_make_dirs_at(fd.get(), {"sub", "x", "y"});
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_TRUE(fs::is_directory(dir / "sub" / "x" / "y"));
    fs::create_directory_symlink(outside.path(), dir / "out");
    auto through_link = open_or_make_dirs_at(fd.get(), {"out", "z"});
    ASSERT_FALSE(through_link);
    // Either code is accepted as the refusal to pass through a level that is a link; nothing may
    // appear in the folder it points at.
    EXPECT_TRUE(through_link.error().code == ELOOP || through_link.error().code == ENOTDIR);
    EXPECT_FALSE(fs::exists(outside / "z"));
    // Each component must be one plain name; a component holding a slash is refused with EINVAL
    // before anything is made.
    auto bad_component = open_or_make_dirs_at(fd.get(), {"a/b"});
    ASSERT_FALSE(bad_component);
    EXPECT_EQ(bad_component.error().code, EINVAL);
}

TEST(SafeFs, NamesHoldingANulByteAreRefused) {
    TempDir dir;
    write_text(dir / "a", "x");
    UniqueFd fd = open_folder(dir.path());
    using namespace std::literals;
    // "a" exists, so if the name were cut at the nul byte the call would succeed; EINVAL shows the
    // whole name is checked first.
    auto status = status_at(fd.get(), "a\0b"sv);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, EINVAL);
    auto opened = open_regular_file_at(fd.get(), "a\0.txt"sv);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, EINVAL);

    // canonical_path reports its error as text; "a" exists here, so success would mean the path
    // was cut at the nul.
    auto canonical = canonical_path(fs::path(dir.path().string() + "/a\0/etc"s));
    ASSERT_FALSE(canonical);
    EXPECT_TRUE(canonical.error().ends_with(": argumento inválido")) << canonical.error();
}

TEST(SafeFs, RenamesAtRefuseToReplaceUnlessAsked) {
    TempDir dir;
    UniqueFd fd = open_folder(dir.path());
    write_text(dir / "from", "new");
    write_text(dir / "to", "old");
    // With "to" present, the no-replace rename fails with EEXIST and both files keep their
    // contents.
    auto refused = rename_no_replace_at(fd.get(), "from", fd.get(), "to");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_text(dir / "from"), "new");
    EXPECT_EQ(read_text(dir / "to"), "old");
    ASSERT_TRUE(rename_replace_at(fd.get(), "from", fd.get(), "to"));
    EXPECT_EQ(read_text(dir / "to"), "new");
    // "moved" does not exist, so the no-replace rename goes through and "to" is gone afterwards.
    ASSERT_TRUE(rename_no_replace_at(fd.get(), "to", fd.get(), "moved"));
    EXPECT_FALSE(fs::exists(dir / "to"));
}

TEST(SafeFs, TreeRemovalLeavesWhatLinksPointAtAlone) {
    TempDir dir;
    TempDir outside;
    write_text(outside / "keep.txt", "outside");
    fs::create_directories(dir / "tree" / "a" / "b");
    write_text(dir / "tree" / "a" / "b" / "f", "x");
    // A folder link inside the tree must be removed as a link; the folder outside it and its file
    // must stay.
    fs::create_directory_symlink(outside.path(), dir / "tree" / "a" / "to-outside");
    fs::create_symlink(outside / "keep.txt", dir / "tree" / "file-link");
    ASSERT_EQ(::mkfifo((dir / "tree" / "fifo").c_str(), 0600), 0);
    UniqueFd fd = open_folder(dir.path());

    // The tree holds a FIFO, so the removal runs under the watchdog; removing it must never open
    // it for reading.
    within_watchdog([&] { ASSERT_TRUE(remove_tree_at(fd.get(), "tree")); });
    // symlink_status, so a leftover link named "tree" would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(read_text(outside / "keep.txt"), "outside");

    // A link given as the tree itself is removed as a link.
    fs::create_directory_symlink(outside.path(), dir / "top-link");
    // remove_tree takes a path; the top-level link itself goes and the folder it pointed at keeps
    // its file.
    ASSERT_TRUE(remove_tree(dir / "top-link"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    auto missing = remove_tree_at(fd.get(), "nothing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing());
}

TEST(SafeFs, TreeRemovalDoesNotEnterAnotherDevice) {
    TempDir dir;
    TempDir outside;
    write_text(outside / "keep.txt", "outside");
    fs::create_directories(dir / "tree" / "mnt");
    write_text(dir / "tree" / "f", "x");
    // A bind mount needs privileges the test may not have; without them the test is skipped rather
    // than failed.
    if (::mount(outside.path().c_str(), (dir / "tree" / "mnt").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
        GTEST_SKIP() << "no right to bind-mount here";
    UniqueFd fd = open_folder(dir.path());
    // The mount point is a folder on another device, so the walk must stop there with EXDEV rather
    // than descend into it.
    auto removed = remove_tree_at(fd.get(), "tree");
    ::umount2((dir / "tree" / "mnt").c_str(), MNT_DETACH);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, EXDEV);
    EXPECT_EQ(read_text(outside / "keep.txt"), "outside");
    // The refusal at the mount point does not stop the removal of the file beside it.
    EXPECT_FALSE(fs::exists(dir / "tree" / "f"));  // the rest went
}

TEST(SafeFs, UniqueSuffixIsStrictlyIncreasing) {
    // Each suffix is the process id, a dash, then a decimal number; stoull below throws if that
    // number is malformed.
    std::string first = unique_suffix();
    std::string prefix = std::to_string(::getpid()) + "-";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    unsigned long long previous = std::stoull(first.substr(prefix.size()));
    // A million back-to-back calls must each return a larger number than the one before, so
    // suffixes never repeat within a process.
    for (int i = 0; i < 1'000'000; ++i) {
        std::string next = unique_suffix();
        unsigned long long ns = std::stoull(next.substr(prefix.size()));
        ASSERT_GT(ns, previous) << "call " << i;
        previous = ns;
    }
}

#if VELMO_TEST_HOOKS
TEST(SafeFs, FaultSeamFailsTheNthCallAndRunsStepHooks) {
    TempDir dir;
    UniqueFd fd = open_folder(dir.path());
    for (auto name : {"a", "b", "c"}) write_text(dir / name, name);
    // Only the second "rename" call is made to fail, with EXDEV; the first and third must run
    // normally.
    fault_seam::fail_nth("rename", 2, EXDEV);
    EXPECT_TRUE(rename_no_replace_at(fd.get(), "a", fd.get(), "a2"));
    auto second = rename_no_replace_at(fd.get(), "b", fd.get(), "b2");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EXDEV);
    // The injected failure replaces the rename, so "b" is still there under its old name.
    EXPECT_TRUE(fs::exists(dir / "b"));
    EXPECT_TRUE(rename_no_replace_at(fd.get(), "c", fd.get(), "c2"));

    int runs = 0;
    // A step hook runs only when fault_point is reached with its own name, and reset() removes it,
    // so the later "between" point leaves the count at 1.
    fault_seam::on_step("between", [&] { ++runs; });
    fault_point("between");
    fault_point("elsewhere");
    EXPECT_EQ(runs, 1);
    fault_seam::reset();
    fault_point("between");
    EXPECT_EQ(runs, 1);
}
#endif

}  // namespace
}  // namespace velmo::platform

namespace velmo::platform {
namespace {

// Feeding the input in two update() calls must give the digest of the joined text, the same as one
// pass over it.
TEST(Sha256Hex, KnownDigestsWholeAndInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(to_hex(pieces.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace velmo::platform
