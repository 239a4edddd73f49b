// Sealing a small secret for the current user: a random master key of the application lives in
// the user's Secret Service (org.freedesktop.secrets through libsecret: gnome-keyring, KWallet),
// unlocked with the login; secrets are sealed under it with libsodium's secretbox and kept by the
// caller as Base64 text. Nothing is ever written to a plain file here, and without a reachable
// Secret Service nothing can be sealed.
//
// The keyring may block (a locked collection shows the desktop's unlock prompt, which the user
// may leave open). One request at a time goes to it from this process, and no caller waits past
// the answer limit (use_keyring): the request is then cancelled and the caller told NO_ANSWER.
// Every function is meant for a pool thread; any thread may call them, without a lock of ours,
// and callers should hold none of theirs across them. Failures carry no system text: the caller
// words its own, and no text can hold a secret.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velmo::platform {

enum class ProtectionFailure {
    // No Secret Service answers (no session bus, no provider, locked and not unlocked), the
    // master key is missing, or the sealed text is not ours (damaged, another key).
    UNAVAILABLE,
    // The Secret Service answered but refused to keep a new master key.
    ACCESS_FAILED,
    // The keyring did not answer within the answer limit (an unlock prompt nobody answered).
    NO_ANSWER,
    // Another request of this process is still waiting for the keyring, and the caller asked
    // not to wait behind it.
    BUSY,
};

// The master key's keeper. Both calls may block until the keyring answers; once `stop` is
// requested they should give up soon (their answer is then ignored). Called one at a time.
class Keyring {
  public:
    virtual ~Keyring() = default;
    // The stored master key as lower-case hex text, nullopt when none is stored, UNAVAILABLE
    // when the keyring cannot be reached.
    virtual std::expected<std::optional<std::string>, ProtectionFailure> look_up(
        std::stop_token stop) = 0;
    // Keeps `hex` as the master key; false when refused or unreachable.
    virtual bool store(const std::string& hex, std::stop_token stop) = 0;
};

// How long one keyring request is waited for (including the wait behind another one).
inline constexpr std::chrono::seconds KEYRING_ANSWER_LIMIT{60};

// The keyring the functions below use and their answer limit: the user's Secret Service and
// KEYRING_ANSWER_LIMIT until replaced (tests put a stand-in). Call while no request runs.
void use_keyring(std::shared_ptr<Keyring> keyring, std::chrono::milliseconds answer_limit);
// Back to the user's Secret Service and KEYRING_ANSWER_LIMIT.
void use_default_keyring();

// Whether to wait behind another request of this process that is still waiting for the keyring.
enum class KeyringWait { BEHIND_OTHERS, NOT_BEHIND_OTHERS };

// Whether the Secret Service answers a look-up of the master key (found or not): true, false
// when it cannot be reached or does not answer in time. With NOT_BEHIND_OTHERS a request still
// waiting for it counts as an answer (a service that is asking the user). No master key is made.
bool secret_service_available(KeyringWait wait = KeyringWait::BEHIND_OTHERS);

// The same look-up, telling why it failed: UNAVAILABLE, NO_ANSWER, or BUSY (NOT_BEHIND_OTHERS).
std::expected<void, ProtectionFailure> check_secret_service(KeyringWait wait);

// The Base64 text (RFC 4648 section 4, with padding, no line breaks) of the 24-byte nonce
// followed by the secretbox of `plaintext` under the master key. The first call for a user
// makes the master key (32 random bytes) and stores it in the default collection. The look-up
// and the making happen under an exclusive flock of `lock_file` (created 0600 if missing, in a
// folder that must exist), so that two processes sealing their first secret at once agree on
// one master key: the second waits, then finds the key the first stored. A lock file that
// cannot be opened or locked is ACCESS_FAILED; a keyring that does not answer is NO_ANSWER.
std::expected<std::string, ProtectionFailure> protect_secret(
    std::string_view plaintext, const std::filesystem::path& lock_file);

// The plaintext sealed in `sealed` (white space around the Base64 text is ignored). Damaged
// Base64, a failed authentication or a missing master key is UNAVAILABLE; a keyring that does
// not answer is NO_ANSWER, and with NOT_BEHIND_OTHERS a request already waiting is BUSY. The
// caller should sodium-wipe the returned text when done (wipe_secret).
std::expected<std::string, ProtectionFailure> unprotect_secret(
    std::string_view sealed, KeyringWait wait = KeyringWait::BEHIND_OTHERS);

// Overwrites the text's bytes in a way the compiler keeps, then clears it.
void wipe_secret(std::string& text) noexcept;

}  // namespace velmo::platform
