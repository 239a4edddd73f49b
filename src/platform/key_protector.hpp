// Sealing a small secret for the current user: a random master key of the application lives in
// the user's Secret Service (org.freedesktop.secrets through libsecret: gnome-keyring, KWallet),
// unlocked with the login; secrets are sealed under it with libsodium's secretbox and kept by the
// caller as Base64 text. Nothing is ever written to a plain file here, and without a reachable
// Secret Service nothing can be sealed.
//
// Every function blocks on the session bus (a locked collection may show the desktop's unlock
// prompt) and is meant for a pool thread; any thread may call them, without a lock of ours.
// Failures carry no system text: the caller words its own, and no text can hold a secret.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::platform {

enum class ProtectionFailure {
    // No Secret Service answers (no session bus, no provider, locked and not unlocked), the
    // master key is missing, or the sealed text is not ours (damaged, another key).
    UNAVAILABLE,
    // The Secret Service answered but refused to keep a new master key.
    ACCESS_FAILED,
};

// Whether the Secret Service answers a look-up of the master key (found or not). No master key
// is made here.
bool secret_service_available();

// The Base64 text (RFC 4648 section 4, with padding, no line breaks) of the 24-byte nonce
// followed by the secretbox of `plaintext` under the master key. The first call for a user
// makes the master key (32 random bytes) and stores it in the default collection. The look-up
// and the making happen under an exclusive flock of `lock_file` (created 0600 if missing, in a
// folder that must exist), so that two processes sealing their first secret at once agree on
// one master key: the second waits, then finds the key the first stored. A lock file that
// cannot be opened or locked is ACCESS_FAILED.
std::expected<std::string, ProtectionFailure> protect_secret(
    std::string_view plaintext, const std::filesystem::path& lock_file);

// The plaintext sealed in `sealed` (white space around the Base64 text is ignored). Damaged
// Base64, a failed authentication or a missing master key is UNAVAILABLE. The caller should
// sodium-wipe the returned text when done (wipe_secret).
std::expected<std::string, ProtectionFailure> unprotect_secret(std::string_view sealed);

// Overwrites the text's bytes in a way the compiler keeps, then clears it.
void wipe_secret(std::string& text) noexcept;

}  // namespace velmo::platform
