// The router key commands against a real Secret Service: a fresh gnome-keyring on a private
// session bus (with_keyring.sh), or no session bus at all (the NoSecretService group, run apart
// with a bus address that leads nowhere).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "auto_router/auto_router.hpp"
#include "background/blocking_pool.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "platform/key_protector.hpp"
#include "platform/process.hpp"
#include "router_test_support.hpp"
#include "support/command_harness.hpp"

namespace velmo::auto_router {
namespace {

namespace fs = std::filesystem;

// Whether the process `pid` has `path` open.
bool holds_open(pid_t pid, const fs::path& path) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(fd.path(), error) == path) return true;
    }
    return false;
}
using nlohmann::json;

const std::string NOT_CONFIGURED = R"({"configured":false,"source":null,"storageAvailable":true})";
const std::string CONFIGURED =
    R"({"configured":true,"source":"windows-secure-storage","storageAvailable":true})";
const std::string NO_STORAGE = R"({"configured":false,"source":null,"storageAvailable":false})";

using testing::file_bytes;
using testing::put_bytes;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every regular file under `root` whose bytes contain `secret`.
std::vector<fs::path> files_holding(const fs::path& root, std::string_view secret) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file(ec) && file_bytes(it->path()).find(secret) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

class RouterKeyCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velmo-router-key-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        use_environment(platform::Environment(
            platform::Environment::Map{{"XDG_DATA_HOME", (root_ / "data").string()}}));
    }
    void TearDown() override {
        pool_.shutdown();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void use_environment(platform::Environment environment) {
        environment_ = std::move(environment);
        app_ = std::make_unique<AppContext>(pool_, events_, environment_, clock_);
        ASSERT_TRUE(add_commands(app_->commands(), router_key_commands()));
    }

    harness::Answer invoke(std::string_view name, const json& args = json::object()) {
        return harness::invoke(*app_, name, args.dump());
    }
    harness::Answer save(std::string_view key) {
        return invoke("save_auto_router_key", {{"request", {{"key", key}}}});
    }
    harness::Answer status() { return invoke("get_auto_router_status"); }

    fs::path folder() const { return root_ / "data" / "Ruvo Roruvo"; }
    fs::path key_file() const { return folder() / "auto-router.dpapi"; }

    fs::path root_;
    platform::Environment environment_;
    BlockingPool pool_;
    RecordingEventEmitter events_;
    platform::ManualClock clock_;
    std::unique_ptr<AppContext> app_;
};

// Run only inside with_keyring.sh, which says whether its keyring came up.
class SecretService : public RouterKeyCommands {
  protected:
    void SetUp() override {
        if (std::getenv("VELMO_TEST_KEYRING") == nullptr)
            GTEST_SKIP() << "no unlocked gnome-keyring was started for this run (see the message "
                            "of with_keyring.sh)";
        RouterKeyCommands::SetUp();
        ASSERT_TRUE(platform::secret_service_available())
            << "the keyring started but the Secret Service does not answer";
    }

    // A key file holding `sealed` (the Base64 of a seal) under the tag.
    void write_sealed(std::string_view plaintext, std::string_view after = "") {
        auto sealed = platform::protect_secret(plaintext, root_ / "seal.lock");
        ASSERT_TRUE(sealed);
        put_bytes(key_file(), std::string(ROUTER_KEY_PREFIX) + *sealed + std::string(after));
    }
};

TEST_F(SecretService, SaveSealsTheKeyPrivatelyAndRemoveDeletesIt) {
    const std::string key = "sk-or-v1-0123456789abcdef0123456789abcdef";
    EXPECT_EQ(status(), (harness::Answer{true, NOT_CONFIGURED}));
    EXPECT_FALSE(fs::exists(folder())) << "a status makes no folder";

    EXPECT_EQ(save(" \u00a0" + key + "\n\t"), (harness::Answer{true, CONFIGURED}));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_TRUE(file_bytes(key_file()).starts_with(ROUTER_KEY_PREFIX));
    // Neither the key file nor anything else of this run (the keyring's files included) holds it.
    EXPECT_EQ(files_holding(root_, key.substr(8)), std::vector<fs::path>{});
    if (const char* keyring_data = std::getenv("XDG_DATA_HOME")) {
        EXPECT_EQ(files_holding(fs::path(keyring_data).parent_path(), key.substr(8)),
                  std::vector<fs::path>{});
    }
    EXPECT_EQ(status(), (harness::Answer{true, CONFIGURED}));
    auto read = read_router_key(environment_);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, key) << "stored trimmed, read back whole";

    // A second save replaces the first key through a rename, leaving no temporary file.
    const std::string second = "sk-or-v1-fedcba9876543210";
    EXPECT_EQ(save(second), (harness::Answer{true, CONFIGURED}));
    read = read_router_key(environment_);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, second);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"auto-router.dpapi", "auto-router.lock"}));

    EXPECT_EQ(invoke("remove_auto_router_key"), (harness::Answer{true, NOT_CONFIGURED}));
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(invoke("remove_auto_router_key"), (harness::Answer{true, NOT_CONFIGURED}));
    EXPECT_EQ(status(), (harness::Answer{true, NOT_CONFIGURED}));
}

// Two processes saving the very first key at once make one master key between them: the key
// file left behind always reads back (a second master key would replace the first in the
// keyring and leave the file sealed under a key that no longer exists).
TEST_F(SecretService, TwoFirstSavesAtOnceAgreeOnOneMasterKey) {
    const platform::Environment process_env = platform::Environment::from_process();
    const auto start = [&](std::vector<std::string> args) {
        platform::Command command;
        command.program = VELMO_ROUTER_KEY_SAVER;
        command.args = std::move(args);
        command.env = process_env;
        command.stderr_mode = platform::Stdio::DEV_NULL;
        auto child = platform::spawn(command);
        EXPECT_TRUE(child) << child.error();
        return child ? std::move(*child) : nullptr;
    };
    const std::string keys[] = {"sk-or-v1-first-process-key", "sk-or-v1-second-process-key"};
    for (int round = 0; round < 12; ++round) {
        auto forget = start({"--forget-master-key"});
        ASSERT_TRUE(forget);
        auto forgotten = forget->wait_for(std::chrono::seconds(30));
        ASSERT_TRUE(forgotten && *forgotten && (*forgotten)->success()) << round;
        fs::remove_all(folder());

        const fs::path gate = root_ / "gate";
        fs::remove(gate);
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        std::unique_ptr<platform::Child> savers[] = {
            start({(root_ / "data").string(), keys[0], gate.string()}),
            start({(root_ / "data").string(), keys[1], gate.string()})};
        ASSERT_TRUE(savers[0] && savers[1]);
        // Each saver reaches the Secret Service, then opens the gate to read it. The gate is
        // held open for writing until both read it (a saver that opened it after it was
        // closed would wait for ever); closing it then lets them go at once.
        const int writer = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        for (const auto& saver : savers) {
            bool reading = false;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                 !reading && std::chrono::steady_clock::now() < until;
                 std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
                reading = holds_open(saver->pid(), gate);
            }
            ASSERT_TRUE(reading) << "round " << round << ": a saver never reached the gate";
        }
        ::close(writer);
        for (int i = 0; i < 2; ++i) {
            platform::PipeReader out = savers[i]->take_stdout();
            auto seal = out.read_line(4096);
            auto ended = savers[i]->wait_for(std::chrono::seconds(30));
            ASSERT_TRUE(ended && *ended) << round;
            EXPECT_TRUE((*ended)->success()) << round;
            ASSERT_TRUE(seal && *seal) << round;
            // The seal made while the other process made its own stays open.
            auto opened = platform::unprotect_secret((*seal)->text);
            ASSERT_TRUE(opened) << "round " << round << ": the master key was replaced";
            EXPECT_EQ(*opened, keys[i]);
        }
        auto read = read_router_key(environment_);
        ASSERT_TRUE(read) << "round " << round << ": " << read.error();
        ASSERT_TRUE(*read);
        EXPECT_TRUE(**read == keys[0] || **read == keys[1]) << **read;
    }
}

TEST_F(SecretService, KeysOutsideTheLimitsOrWithControlCharactersAreRefused) {
    struct Case {
        std::string key;
        bool accepted;
    };
    const Case cases[] = {
        {"1234567", false},
        {"  1234567  ", false},  // white space does not count
        {"12345678", true},
        {"\u00e9\u00e9\u00e9\u00e9", true},  // 4 characters, 8 bytes
        {std::string(2048, 'k'), true},
        {std::string(2049, 'k'), false},
        {"sk-or-v1\r\nX-Injected: 1", false},
        {"sk-or-v1\tabc", false},
        {"sk-or-v1\x7f"
         "abc",
         false},
        {"sk-or-v1\u0085abc", false},  // a C1 control inside the key
        {"", false},
    };
    for (const Case& c : cases) {
        auto answer = save(c.key);
        if (c.accepted) {
            EXPECT_EQ(answer, (harness::Answer{true, CONFIGURED})) << c.key.size();
            auto read = read_router_key(environment_);
            ASSERT_TRUE(read && *read);
            EXPECT_EQ(**read, c.key);
        } else {
            EXPECT_EQ(answer, (harness::Answer{false, std::string(INVALID_KEY_TEXT)}))
                << c.key.size();
        }
    }
    // A refused save left the last accepted key in place.
    auto read = read_router_key(environment_);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, std::string(2048, 'k'));
    EXPECT_FALSE(invoke("save_auto_router_key", {{"request", json::object()}}).ok);
}

TEST_F(SecretService, KeyFilesThatCannotBeReadGiveTheirTexts) {
    const std::string tag(ROUTER_KEY_PREFIX);
    struct Case {
        std::string name;
        std::function<void()> make;
        harness::Answer expected;
    };
    const harness::Answer unknown{false, std::string(UNKNOWN_FORMAT_TEXT)};
    const harness::Answer unavailable{false, std::string(PROTECTED_STORAGE_UNAVAILABLE_TEXT)};
    const Case cases[] = {
        {"another tag", [&] { put_bytes(key_file(), "ruvo-dpapi-v1:AQID"); }, unknown},
        {"shorter than the tag", [&] { put_bytes(key_file(), tag.substr(0, 6)); }, unknown},
        {"empty", [&] { put_bytes(key_file(), ""); }, unknown},
        {"blank before the tag",
         [&] {
             write_sealed("sk-or-v1-abcdef");
             put_bytes(key_file(), " " + file_bytes(key_file()));
         },
         unknown},
        {"damaged Base64", [&] { put_bytes(key_file(), tag + "AQID*==="); }, unavailable},
        {"sealed under another key", [&] { put_bytes(key_file(), tag + std::string(56, 'A')); },
         unavailable},
        {"not UTF-8",
         [&] { put_bytes(key_file(), tag + "\xff\xfe"); },
         {false, std::string(READ_KEY_TEXT)}},
        {"unsealed text not UTF-8",
         [&] { write_sealed("sk-or-v1-\xff\xfe"); },
         {false, std::string(UNSEALED_KEY_TEXT)}},
        {"unsealed text with a line end",
         [&] { write_sealed("sk-or-v1\nabc"); },
         {false, std::string(UNSEALED_KEY_TEXT)}},
        {"blank key", [&] { write_sealed(" \u3000 "); }, {true, NOT_CONFIGURED}},
        {"white space after the Base64",
         [&] { write_sealed("sk-or-v1-abcdef", "\r\n  "); },
         {true, CONFIGURED}},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        fs::remove_all(key_file(), ignored);
        c.make();
        EXPECT_EQ(status(), c.expected) << c.name;
        // Removing never reads the file.
        EXPECT_EQ(invoke("remove_auto_router_key"), (harness::Answer{true, NOT_CONFIGURED}))
            << c.name;
        EXPECT_FALSE(fs::exists(key_file())) << c.name;
    }

    // A folder in the file's place can be neither read nor deleted as a key file.
    fs::create_directories(key_file());
    EXPECT_EQ(status(), (harness::Answer{false, std::string(READ_KEY_TEXT)}));
    EXPECT_EQ(invoke("remove_auto_router_key"),
              (harness::Answer{false, std::string(REMOVE_KEY_TEXT)}));
}

TEST_F(SecretService, WithoutADataFolderEveryCommandSaysSo) {
    use_environment(
        platform::Environment(platform::Environment::Map{{"XDG_DATA_HOME", "relative"}}));
    const harness::Answer no_folder{false, std::string(NO_LOCAL_STORAGE_TEXT)};
    EXPECT_EQ(status(), no_folder);
    EXPECT_EQ(save("sk-or-v1-abcdef"), no_folder);
    EXPECT_EQ(invoke("remove_auto_router_key"), no_folder);
    EXPECT_FALSE(read_router_key(environment_));
}

// Run with a session bus address that leads nowhere.
class NoSecretService : public RouterKeyCommands {
  protected:
    void SetUp() override {
        if (std::getenv("VELMO_TEST_NO_SESSION_BUS") == nullptr)
            GTEST_SKIP() << "needs the unreachable session bus of its own test entry";
        RouterKeyCommands::SetUp();
    }
};

TEST_F(NoSecretService, StorageIsUnavailableAndSavingIsRefused) {
    EXPECT_EQ(status(), (harness::Answer{true, NO_STORAGE}));
    EXPECT_EQ(save("sk-or-v1-0123456789"),
              (harness::Answer{false, std::string(PROTECTED_STORAGE_UNAVAILABLE_TEXT)}));
    EXPECT_FALSE(fs::exists(folder())) << "nothing is written without a Secret Service";
    EXPECT_EQ(invoke("remove_auto_router_key"), (harness::Answer{true, NO_STORAGE}));

    // A key file sealed elsewhere cannot be read here.
    put_bytes(key_file(), std::string(ROUTER_KEY_PREFIX) + std::string(56, 'A'));
    EXPECT_EQ(status(), (harness::Answer{false, std::string(PROTECTED_STORAGE_UNAVAILABLE_TEXT)}));
    EXPECT_EQ(invoke("remove_auto_router_key"), (harness::Answer{true, NO_STORAGE}));
    EXPECT_FALSE(fs::exists(key_file()));
}

// A keyring that answers nothing, like an unlock prompt nobody attends to, until the test lets
// it answer as a working keyring kept in memory. A request that is stopped before then fails.
class SilentKeyring final : public platform::Keyring {
  public:
    std::expected<std::optional<std::string>, platform::ProtectionFailure> look_up(
        std::stop_token stop) override {
        if (!wait_for_answer(stop))
            return std::unexpected(platform::ProtectionFailure::UNAVAILABLE);
        std::lock_guard lock(mutex_);
        return master_;
    }
    bool store(const std::string& hex, std::stop_token stop) override {
        if (!wait_for_answer(stop)) return false;
        std::lock_guard lock(mutex_);
        master_ = hex;
        return true;
    }

    // Waits (at most a minute) until a request is waiting for an answer.
    bool request_waiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_ > 0; });
    }
    void answer_from_now_on() {
        std::lock_guard lock(mutex_);
        answering_ = true;
        changed_.notify_all();
    }
    int stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

  private:
    bool wait_for_answer(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        const bool answered = changed_.wait(lock, stop, [&] { return answering_; });
        --waiting_;
        if (!answered) ++stopped_;
        return answered;
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    int waiting_ = 0;
    int stopped_ = 0;
    bool answering_ = false;
    std::optional<std::string> master_;
};

class StandInKeyring : public RouterKeyCommands {
  protected:
    void SetUp() override {
        RouterKeyCommands::SetUp();
        keyring_ = std::make_shared<SilentKeyring>();
    }
    void TearDown() override {
        keyring_->answer_from_now_on();  // nothing of this test waits on past its end
        RouterKeyCommands::TearDown();
        platform::use_default_keyring();
    }
    // The answer of a command sent now, failing the test if none comes within a minute.
    harness::Answer answer_of(std::future<harness::Answer> answer, std::string_view name) {
        if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer while the keyring was silent";
            std::abort();
        }
        return answer.get();
    }
    harness::Answer answer_now(std::string_view name) {
        return answer_of(harness::send(*app_, name, "{}").answer, name);
    }

    std::shared_ptr<SilentKeyring> keyring_;
};

TEST_F(StandInKeyring, StatusAndRemovalAnswerWhileASaveWaitsForTheKeyring) {
    platform::use_keyring(keyring_, std::chrono::hours(1));
    const std::string key = "sk-or-v1-0123456789abcdef";
    auto saving =
        harness::send(*app_, "save_auto_router_key", json({{"request", {{"key", key}}}}).dump())
            .answer;
    ASSERT_TRUE(keyring_->request_waiting());

    // The keyring is there, asking the user: no key yet, storage available.
    EXPECT_EQ(answer_now("get_auto_router_status"), (harness::Answer{true, NOT_CONFIGURED}));
    // A key file cannot be unsealed now; saying so beats waiting behind the prompt.
    put_bytes(key_file(), std::string(ROUTER_KEY_PREFIX) + std::string(56, 'A'));
    EXPECT_EQ(answer_now("get_auto_router_status"),
              (harness::Answer{false, std::string(KEYRING_BUSY_TEXT)}));
    EXPECT_EQ(answer_now("remove_auto_router_key"), (harness::Answer{true, NOT_CONFIGURED}));
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(saving.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Once the user answers, the save ends as usual and the key reads back.
    keyring_->answer_from_now_on();
    EXPECT_EQ(answer_of(std::move(saving), "save_auto_router_key"),
              (harness::Answer{true, CONFIGURED}));
    EXPECT_EQ(answer_now("get_auto_router_status"), (harness::Answer{true, CONFIGURED}));
    auto read = read_router_key(environment_);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, key);
    EXPECT_EQ(keyring_->stopped(), 0);
}

TEST_F(StandInKeyring, AKeyringThatNeverAnswersEndsEachRequestAtTheLimit) {
    platform::use_keyring(keyring_, std::chrono::milliseconds(50));
    const harness::Answer no_answer{false, std::string(KEYRING_NO_ANSWER_TEXT)};
    EXPECT_EQ(answer_of(harness::send(*app_, "save_auto_router_key",
                                      json({{"request", {{"key", "sk-or-v1-0123456789"}}}}).dump())
                            .answer,
                        "save_auto_router_key"),
              no_answer);
    EXPECT_FALSE(fs::exists(folder())) << "nothing is written before the keyring answers";
    EXPECT_EQ(answer_now("get_auto_router_status"), (harness::Answer{true, NO_STORAGE}));

    // The classifier's read of a stored key ends the same way.
    put_bytes(key_file(), std::string(ROUTER_KEY_PREFIX) + std::string(56, 'A'));
    auto read = read_router_key(environment_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), KEYRING_NO_ANSWER_TEXT);
    EXPECT_EQ(answer_now("get_auto_router_status"), no_answer);
    EXPECT_EQ(keyring_->stopped(), 4) << "every request was cancelled at its limit";
}

}  // namespace
}  // namespace velmo::auto_router
