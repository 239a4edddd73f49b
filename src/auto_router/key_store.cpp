// The router key file: where it lives, sealing a key into it, reading it back, removing it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "auto_router/auto_router.hpp"
#include "background/run_blocking.hpp"
#include "platform/app_paths.hpp"
#include "platform/filesystem.hpp"
#include "platform/key_protector.hpp"
#include "text/unicode.hpp"

namespace velmo::auto_router {

namespace fs = std::filesystem;

namespace {

// UNAVAILABLE, and any value the switch does not name, map to the protected-storage-unavailable
// text.
std::string protection_failure_text(platform::ProtectionFailure failure) {
    switch (failure) {
        case platform::ProtectionFailure::ACCESS_FAILED:
            return std::string(PROTECTED_STORAGE_ACCESS_TEXT);
        case platform::ProtectionFailure::NO_ANSWER:
            return std::string(KEYRING_NO_ANSWER_TEXT);
        case platform::ProtectionFailure::BUSY:
            return std::string(KEYRING_BUSY_TEXT);
        case platform::ProtectionFailure::UNAVAILABLE:
            break;
    }
    return std::string(PROTECTED_STORAGE_UNAVAILABLE_TEXT);
}

// The key file's sealed text (after the tag), or nullopt when there is no file.
Result<std::optional<std::string>> read_sealed_text(const fs::path& path) {
    struct stat info {};
    // Any failure of stat counts as having no key file and gives nullopt, not an error.
    if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>();
    // The read is capped at ROUTER_KEY_FILE_MAX_BYTES. A file that was cut short at that cap,
    // could not be read, or is not valid UTF-8 gives READ_KEY_TEXT.
    auto content = platform::read_regular_file(path, ROUTER_KEY_FILE_MAX_BYTES);
    if (!content || content->truncated || !text::is_valid_utf8(content->bytes))
        return std::unexpected(std::string(READ_KEY_TEXT));
    std::string_view bytes = content->bytes;
    if (!bytes.starts_with(ROUTER_KEY_PREFIX))
        return std::unexpected(std::string(UNKNOWN_FORMAT_TEXT));
    // What is returned is the text after the prefix, which may be empty; unseal_key decides what
    // an empty or blank seal means.
    return std::optional<std::string>(bytes.substr(ROUTER_KEY_PREFIX.size()));
}

// The key sealed in `sealed`, or nullopt when its text is blank.
Result<std::optional<std::string>> unseal_key(std::string_view sealed, platform::KeyringWait wait) {
    auto key = platform::unprotect_secret(sealed, wait);
    if (!key) return std::unexpected(protection_failure_text(key.error()));
    // A key that unseals to invalid UTF-8 or to control characters is wiped before the error is
    // returned, so it does not stay in memory.
    if (!text::is_valid_utf8(*key) || text::has_control_character(*key)) {
        platform::wipe_secret(*key);
        return std::unexpected(std::string(UNSEALED_KEY_TEXT));
    }
    // A blank key counts as no key, and callers report it as not configured.
    if (text::is_blank(*key)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*key));
}

// Runs `step` on the key file under AUTO_ROUTER_KEY_LOCK, or fails with the lock's text.
template <class Step>
auto under_key_lock(Step&& step) -> decltype(step()) {
    // The guard lives until step() returns, so the whole step runs under the lock. A lock that
    // cannot be taken gives AREA_LOCK_UNAVAILABLE, and the step must return a Result whose error
    // is a string.
    auto guard = AUTO_ROUTER_KEY_LOCK.lock();
    if (!guard) return std::unexpected(std::string(AREA_LOCK_UNAVAILABLE));
    return step();
}

// A source is set only when a key is configured.
AutoRouterStatus status_of(bool configured, bool storage_available) {
    AutoRouterStatus status;
    status.configured = configured;
    if (configured) status.source = std::string(ROUTER_KEY_SOURCE);
    status.storageAvailable = storage_available;
    return status;
}

}  // namespace

// The parent folders are created with default permissions. Only the last folder is made with mode
// 0700, and if it already exists its mode is left as it is. is_directory then rejects a path that
// exists but is not a folder.
Result<void> make_router_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(std::string(CREATE_STORAGE_TEXT));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::string(CREATE_STORAGE_TEXT));
    if (!fs::is_directory(folder, ec)) return std::unexpected(std::string(CREATE_STORAGE_TEXT));
    return {};
}

Result<fs::path> router_key_path(const platform::Environment& env) {
    auto base = platform::user_data_base_dir(env);
    if (!base) return std::unexpected(std::string(NO_LOCAL_STORAGE_TEXT));
    // The key file lives at the user data base folder, then ROUTER_KEY_FOLDER_NAME, then
    // ROUTER_KEY_FILE_NAME.
    return *base / ROUTER_KEY_FOLDER_NAME / ROUTER_KEY_FILE_NAME;
}

// The result is a view into the caller's key, so it is valid only while that string lives. The
// length limits apply to the trimmed bytes.
Result<std::string_view> trimmed_router_key(std::string_view key) {
    std::string_view trimmed = text::trim_white_space(key);
    if (trimmed.size() < ROUTER_KEY_MIN_BYTES || trimmed.size() > ROUTER_KEY_MAX_BYTES ||
        !text::is_valid_utf8(trimmed) || text::has_control_character(trimmed)) {
        return std::unexpected(std::string(INVALID_KEY_TEXT));
    }
    return trimmed;
}

// Reads and unseals without taking AUTO_ROUTER_KEY_LOCK. It waits on the keyring behind other
// requests, so it can sit behind a save's unlock prompt.
Result<std::optional<std::string>> read_router_key(const platform::Environment& env) {
    auto path = router_key_path(env);
    if (!path) return std::unexpected(std::move(path.error()));
    auto sealed = read_sealed_text(*path);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    if (!*sealed) return std::optional<std::string>();
    return unseal_key(**sealed, platform::KeyringWait::BEHIND_OTHERS);
}

// Only reading the file happens under the lock, and unsealing happens after it is released. A
// blank sealed key reports not configured with storage available, and a real key is wiped as soon
// as its presence is known.
Result<AutoRouterStatus> router_key_status(const platform::Environment& env) {
    auto path = router_key_path(env);
    if (!path) return std::unexpected(std::move(path.error()));
    auto sealed = under_key_lock([&] { return read_sealed_text(*path); });
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    // The keyring is asked after the lock is released, and not behind a save's unlock prompt.
    const auto wait = platform::KeyringWait::NOT_BEHIND_OTHERS;
    // With no file, storage availability comes from a separate Secret Service query, made without
    // waiting behind others.
    if (!*sealed) return status_of(false, platform::secret_service_available(wait));
    auto key = unseal_key(**sealed, wait);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return status_of(false, true);
    platform::wipe_secret(**key);
    // The key was just unsealed through the Secret Service.
    return status_of(true, true);
}

// The key is checked, the Secret Service is checked, the folder is made and the key is sealed, all
// before the lock is taken. Sealing may wait on an unlock prompt, so the lock covers only the
// write.
Result<AutoRouterStatus> save_router_key(const platform::Environment& env, std::string_view key) {
    auto trimmed = trimmed_router_key(key);
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
    auto path = router_key_path(env);
    if (!path) return std::unexpected(std::move(path.error()));
    // Without a Secret Service nothing is written, not even the folder of the seal's lock file.
    if (auto service = platform::check_secret_service(platform::KeyringWait::BEHIND_OTHERS);
        !service) {
        return std::unexpected(protection_failure_text(service.error()));
    }
    auto folder = make_router_folder(path->parent_path());
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Sealing is given the lock file ROUTER_KEY_LOCK_FILE_NAME beside the key file.
    auto sealed =
        platform::protect_secret(*trimmed, path->parent_path() / ROUTER_KEY_LOCK_FILE_NAME);
    if (!sealed) return std::unexpected(protection_failure_text(sealed.error()));

    return under_key_lock([&]() -> Result<AutoRouterStatus> {
        platform::AtomicWriteOptions options;
        // The process id in the temporary name keeps two processes from writing to the same
        // temporary file, and the finished file is given mode 0600.
        options.temp_name = "auto-router." + std::to_string(::getpid()) + ".tmp";
        options.mode = 0600;
        std::string content = std::string(ROUTER_KEY_PREFIX) + *sealed;
        auto written = platform::write_file_atomic_steps(*path, content, options);
        if (!written) {
            return std::unexpected(std::string(
                written.error().step == platform::AtomicWriteStep::RENAME ? FINISH_SAVE_TEXT
                                                                          : SAVE_KEY_TEXT));
        }
        return status_of(true, true);
    });
}

Result<AutoRouterStatus> remove_router_key(const platform::Environment& env) {
    auto path = router_key_path(env);
    if (!path) return std::unexpected(std::move(path.error()));
    auto removed = under_key_lock([&]() -> Result<void> {
        struct stat info {};
        // A missing file, including one removed between stat and unlink (ENOENT), counts as
        // removed, so removing twice succeeds.
        if (::stat(path->c_str(), &info) == 0 && ::unlink(path->c_str()) != 0 && errno != ENOENT)
            return std::unexpected(std::string(REMOVE_KEY_TEXT));
        return {};
    });
    if (!removed) return std::unexpected(std::move(removed.error()));
    // Storage availability is asked after the lock is released, and the status always reports no
    // key configured.
    return status_of(false,
                     platform::secret_service_available(platform::KeyringWait::NOT_BEHIND_OTHERS));
}

}  // namespace velmo::auto_router
