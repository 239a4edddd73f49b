/*
 * Tests environment lookup, the home-folder fallback and copy-with-changes, then checks how app
 * folders are derived from XDG variables or the home folder. It also checks that the private temp
 * folder is created with mode 0700, tightened again when loosened, and refused when a symlink
 * stands in its place. Private files are expected to get exclusive, random 32-character names with
 * mode 0600, and private folders mode 0700. Each filesystem test works inside its own TempDir.
 */
#include "platform/app_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "temp_dir.hpp"

namespace velmo::platform {
namespace {

using testing::TempDir;

TEST(Environment, GetHomeAndChanges) {
    // The second argument is the account home, used when HOME is empty or absent; a variable set
    // to "" is still found, unlike a missing one.
    Environment env({{"A", "1"}, {"EMPTY", ""}, {"HOME", "/home/u"}}, "/account");
    EXPECT_EQ(env.get("A"), "1");
    EXPECT_EQ(env.get("EMPTY"), "");
    EXPECT_EQ(env.get("MISSING"), std::nullopt);
    EXPECT_EQ(env.home_dir().value(), "/home/u");

    // An empty HOME falls back to the account entry; with neither the home is unknown.
    EXPECT_EQ(Environment(Environment::Map{{"HOME", ""}}, "/account").home_dir().value(),
              "/account");
    EXPECT_EQ(Environment(Environment::Map{}).home_dir().error(), "home folder is unknown");

    // The first list sets or adds values and the second names variables to drop. C is added and
    // then dropped, and HOME is dropped. to_envp gives "name=value" entries in name order, keeping
    // "EMPTY=".
    Environment changed = env.with_changes({{"A", "2"}, {"B", "3"}, {"C", "4"}}, {"HOME", "C"});
    EXPECT_EQ(changed.to_envp(), (std::vector<std::string>{"A=2", "B=3", "EMPTY="}));
    EXPECT_EQ(env.get("A"), "1");  // the original is unchanged
}

TEST(Environment, FromProcessSeesTheRealEnvironment) {
    Environment env = Environment::from_process();
    // Relies on PATH being set for the test process.
    ASSERT_NE(::getenv("PATH"), nullptr);
    EXPECT_EQ(env.get("PATH"), std::string(::getenv("PATH")));
    EXPECT_TRUE(env.home_dir().has_value());
}

// Roaming and local data share one folder. Temp goes under the runtime folder, or else under
// cache's `tmp`. Relative or empty XDG values are ignored, as if unset.
TEST(AppPaths, FromEnvironment) {
    struct Case {
        const char* name;
        Environment::Map vars;
        const char* data;
        const char* cache;
        const char* temp;
    };
    const Case cases[] = {
        {"xdg variables",
         {{"HOME", "/h"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_CACHE_HOME", "/c"},
          {"XDG_RUNTIME_DIR", "/run/user/1"}},
         "/d/app.velmo.desktop",
         "/c/app.velmo.desktop",
         "/run/user/1/app.velmo.desktop"},
        {"defaults under home",
         {{"HOME", "/h"}},
         "/h/.local/share/app.velmo.desktop",
         "/h/.cache/app.velmo.desktop",
         "/h/.cache/app.velmo.desktop/tmp"},
        {"relative and empty variables are ignored",
         {{"HOME", "/h"},
          {"XDG_DATA_HOME", "rel"},
          {"XDG_CACHE_HOME", ""},
          {"XDG_RUNTIME_DIR", "run"}},
         "/h/.local/share/app.velmo.desktop",
         "/h/.cache/app.velmo.desktop",
         "/h/.cache/app.velmo.desktop/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto paths = AppPaths::from_environment(Environment(c.vars));
        ASSERT_TRUE(paths.has_value()) << paths.error();
        EXPECT_EQ(paths->roaming_data_dir, c.data);
        EXPECT_EQ(paths->local_data_dir, c.data);
        EXPECT_EQ(paths->cache_dir, c.cache);
        EXPECT_EQ(paths->private_temp_dir, c.temp);
    }

    // Without HOME the account entry's home is used; without either only absolute XDG
    // variables would do, and here one is missing.
    auto account = AppPaths::from_environment(Environment(Environment::Map{}, "/acct"));
    EXPECT_EQ(account->cache_dir, "/acct/.cache/app.velmo.desktop");
    // An absolute XDG_DATA_HOME alone is not enough, since the cache and temp folders still need a
    // home.
    auto none = AppPaths::from_environment(Environment(Environment::Map{{"XDG_DATA_HOME", "/d"}}));
    EXPECT_EQ(none.error(), "home folder is unknown");
}

// The folder is created with mode 0700; after a chmod to 0777, calling again puts it back to 0700.
TEST(PrivateTemp, FolderIsCreatedPrivateAndLooseOneIsTightened) {
    TempDir root;
    auto paths =
        AppPaths::from_environment(Environment(Environment::Map{{"HOME", root.path().string()}}));
    ASSERT_TRUE(paths);
    auto dir = ensure_private_temp_dir(*paths);
    ASSERT_TRUE(dir.has_value()) << dir.error();
    struct stat info {};
    ASSERT_EQ(::stat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    ::chmod(dir->c_str(), 0777);
    ASSERT_TRUE(ensure_private_temp_dir(*paths));
    ASSERT_EQ(::stat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A symlink in the folder's place is refused rather than followed.
TEST(PrivateTemp, SymlinkInPlaceOfTheFolderIsRefused) {
    TempDir root;
    std::filesystem::create_directory(root / "elsewhere");
    std::filesystem::create_directory_symlink(root / "elsewhere", root / "app.velmo.desktop");
    AppPaths paths;
    paths.private_temp_dir = root / "app.velmo.desktop";
    auto dir = ensure_private_temp_dir(paths);
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().find("não é uma pasta privada"), std::string::npos) << dir.error();
}

TEST(PrivateTemp, FilesAndFoldersAreExclusiveUnpredictableAndPrivate) {
    TempDir root;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        auto file = create_private_file(root.path(), "velmo-x-", ".json");
        ASSERT_TRUE(file.has_value()) << file.error();
        std::string name = file->path.filename().string();
        EXPECT_TRUE(name.starts_with("velmo-x-") && name.ends_with(".json")) << name;
        // The random part adds exactly 32 characters between prefix and suffix, and 20 calls give
        // 20 distinct names.
        EXPECT_EQ(name.size(), std::string("velmo-x-.json").size() + 32);
        names.insert(name);
        struct stat info {};
        ASSERT_EQ(::fstat(file->fd.get(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(names.size(), 20u);

    auto dir = create_private_dir(root.path(), "work-");
    ASSERT_TRUE(dir.has_value()) << dir.error();
    struct stat info {};
    ASSERT_EQ(::stat(dir->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A missing parent folder makes creation fail, with the system's "not found" error in
    // Portuguese.
    auto missing = create_private_file(root / "missing", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("arquivo ou pasta não encontrado"), std::string::npos);
}

}  // namespace
}  // namespace velmo::platform
