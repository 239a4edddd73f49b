// The Secret Service master key and the secretbox sealing behind key_protector.hpp.
#include "platform/key_protector.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/file.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/fd.hpp"
#include "text/unicode.hpp"

namespace velmo::platform {

namespace {

using MasterKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// One item per user: the master key, as lower-case hex text (the Secret Service keeps texts).
const SecretSchema MASTER_KEY_SCHEMA = {
    "app.velmo.desktop.DataProtection",
    SECRET_SCHEMA_NONE,
    {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};
// The value of the "purpose" attribute that both look_up and store pass, so the item store keeps
// is the one look_up finds.
constexpr const char* MASTER_KEY_PURPOSE = "data-protection";
constexpr const char* MASTER_KEY_LABEL = "Velmo: chave de proteção de dados";

// A GCancellable cancelled when `stop` is requested, for libsecret's blocking calls (which then
// dismiss an open prompt and return).
class StopCancellable {
  public:
    // The cancellable is made before the stop callback is registered, because a stop already
    // requested runs Cancel at once inside emplace; the libsecret call then starts already
    // cancelled.
    explicit StopCancellable(std::stop_token stop) : cancellable_(g_cancellable_new()) {
        on_stop_.emplace(std::move(stop), Cancel{cancellable_});
    }
    // Order matters here. Resetting on_stop_ first deregisters the callback, and a stop_callback's
    // destructor waits for a Cancel already running on another thread, so the unref never races
    // with g_cancellable_cancel.
    ~StopCancellable() {
        on_stop_.reset();  // no cancel can run past this point
        g_object_unref(cancellable_);
    }
    StopCancellable(const StopCancellable&) = delete;
    StopCancellable& operator=(const StopCancellable&) = delete;
    GCancellable* get() const { return cancellable_; }

  private:
    struct Cancel {
        GCancellable* cancellable;
        void operator()() const { g_cancellable_cancel(cancellable); }
    };
    GCancellable* cancellable_;
    std::optional<std::stop_callback<Cancel>> on_stop_;
};

class SecretServiceKeyring final : public Keyring {
  public:
    std::expected<std::optional<std::string>, ProtectionFailure> look_up(
        std::stop_token stop) override {
        StopCancellable cancel(std::move(stop));
        GError* error = nullptr;
        // Any GError, including the one a cancelled call sets, is UNAVAILABLE here. ask_keyring
        // turns it into NO_ANSWER when its stop was requested.
        gchar* hex = secret_password_lookup_nonpageable_sync(
            &MASTER_KEY_SCHEMA, cancel.get(), &error, "purpose", MASTER_KEY_PURPOSE, nullptr);
        if (error != nullptr) {
            g_error_free(error);
            return std::unexpected(ProtectionFailure::UNAVAILABLE);
        }
        // No error and no text means no item carries this purpose: an empty optional, not a
        // failure.
        if (hex == nullptr) return std::optional<std::string>();
        // The hex leaves libsecret's non-pageable memory as an ordinary std::string;
        // look_up_master_key wipes it after decoding.
        std::optional<std::string> found(hex);
        secret_password_free(hex);
        return found;
    }

    bool store(const std::string& hex, std::stop_token stop) override {
        StopCancellable cancel(std::move(stop));
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(
            &MASTER_KEY_SCHEMA, SECRET_COLLECTION_DEFAULT, MASTER_KEY_LABEL, hex.c_str(),
            cancel.get(), &error, "purpose", MASTER_KEY_PURPOSE, nullptr);
        if (error != nullptr) g_error_free(error);
        return stored != FALSE;
    }
};

struct KeyringSetting {
    std::shared_ptr<Keyring> keyring;
    std::chrono::milliseconds answer_limit;
};

std::mutex setting_mutex;
std::optional<KeyringSetting> setting;

// Returns a copy, so the shared_ptr keeps the keyring alive for the whole request even if
// use_keyring replaces it meanwhile. The default limit of 60 s becomes 60000 ms.
KeyringSetting current_setting() {
    std::lock_guard lock(setting_mutex);
    if (!setting)
        setting = KeyringSetting{std::make_shared<SecretServiceKeyring>(),
                                 std::chrono::milliseconds(KEYRING_ANSWER_LIMIT)};
    return *setting;
}

// One request at a time goes to the keyring: a second unlock prompt over the first helps no one.
std::timed_mutex keyring_gate;

// Runs `work` (Keyring&, std::stop_token -> std::expected<T, ProtectionFailure>) against the
// keyring once the gate is free, asking it to stop at the answer limit; a failure after the stop
// is NO_ANSWER. Waiting for the gate counts against the same limit.
template <class T, class Work>
std::expected<T, ProtectionFailure> ask_keyring(KeyringWait wait, Work&& work) {
    const KeyringSetting keyring = current_setting();
    // The deadline is fixed before the gate is taken, so waiting and answering share one limit:
    // with 60 s, 20 s spent behind another request leaves the keyring 40 s.
    const auto deadline = std::chrono::steady_clock::now() + keyring.answer_limit;
    std::unique_lock gate(keyring_gate, std::defer_lock);
    if (wait == KeyringWait::NOT_BEHIND_OTHERS) {
        // Not waiting means failing at once with BUSY while another request holds the gate.
        if (!gate.try_lock()) return std::unexpected(ProtectionFailure::BUSY);
    } else if (!gate.try_lock_until(deadline)) {
        return std::unexpected(ProtectionFailure::NO_ANSWER);
    }

    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    // The watchdog sleeps until the deadline unless done is set first. On timeout it requests
    // stop, which cancels the libsecret call through StopCancellable. The predicate also covers a
    // notify that comes before the wait starts.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!answered.wait_until(lock, deadline, [&] { return done; })) stop.request_stop();
    });
    std::expected<T, ProtectionFailure> answer = work(*keyring.keyring, stop.get_token());
    {
        // done is set under the mutex so the watchdog cannot test it and then miss the notify.
        std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_one();
    // The thread is joined before returning because it captures these locals by reference. The
    // gate is released only afterwards, when `gate` goes out of scope.
    watchdog.join();
    // Only a failure after the stop becomes NO_ANSWER; an answer that arrived just as the stop
    // fired is kept.
    if (!answer && stop.stop_requested()) return std::unexpected(ProtectionFailure::NO_ANSWER);
    return answer;
}

// Only one thread of this process makes the master key (the flock serialises processes; a
// second open description of the same file in this process would not wait for the first).
std::mutex master_key_mutex;

// The master key: nullopt when none is stored, UNAVAILABLE when the service does not answer or
// holds something that is not a key of ours, NO_ANSWER / BUSY as ask_keyring gives.
std::expected<std::optional<MasterKey>, ProtectionFailure> look_up_master_key(KeyringWait wait) {
    // Every path that decodes, makes or seals a key passes through here first, so libsodium is
    // initialised before any of those calls.
    if (sodium_init() < 0) return std::unexpected(ProtectionFailure::UNAVAILABLE);
    auto hex = ask_keyring<std::optional<std::string>>(
        wait, [](Keyring& keyring, std::stop_token stop) { return keyring.look_up(stop); });
    if (!hex) return std::unexpected(hex.error());
    if (!*hex) return std::optional<MasterKey>();
    MasterKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    const std::string& text = **hex;
    int decoded =
        sodium_hex2bin(key.data(), key.size(), text.c_str(), text.size(), nullptr, &length, &end);
    // The text must decode into exactly 32 bytes and be consumed to its end. 64 hex characters
    // pass; 62 give 31 bytes and fail.
    const bool whole = decoded == 0 && length == key.size() && end == text.c_str() + text.size();
    // The hex text is wiped before either outcome returns, and a partly decoded key is zeroed on
    // failure.
    wipe_secret(**hex);
    if (!whole) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected(ProtectionFailure::UNAVAILABLE);
    }
    return std::optional<MasterKey>(key);
}

std::expected<MasterKey, ProtectionFailure> make_master_key() {
    MasterKey key{};
    randombytes_buf(key.data(), key.size());
    // bin2hex writes a NUL after the 64 characters, hence 65 bytes, trimmed to 64 before storing.
    std::string hex(crypto_secretbox_KEYBYTES * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    hex.resize(crypto_secretbox_KEYBYTES * 2);
    auto stored = ask_keyring<bool>(
        KeyringWait::BEHIND_OTHERS,
        [&](Keyring& keyring, std::stop_token stop) -> std::expected<bool, ProtectionFailure> {
            // A refusal is ACCESS_FAILED, unless ask_keyring finds its stop requested and reports
            // NO_ANSWER instead.
            if (!keyring.store(hex, stop)) return std::unexpected(ProtectionFailure::ACCESS_FAILED);
            return true;
        });
    wipe_secret(hex);
    if (!stored) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected(stored.error());
    }
    return key;
}

}  // namespace

void use_keyring(std::shared_ptr<Keyring> keyring, std::chrono::milliseconds answer_limit) {
    std::lock_guard lock(setting_mutex);
    setting = KeyringSetting{std::move(keyring), answer_limit};
}

void use_default_keyring() {
    std::lock_guard lock(setting_mutex);
    setting.reset();
}

std::expected<void, ProtectionFailure> check_secret_service(KeyringWait wait) {
    auto key = look_up_master_key(wait);
    if (!key) return std::unexpected(key.error());
    // A key that is found is zeroed at once. Finding none is still a success, and none is made.
    if (*key) sodium_memzero((*key)->data(), (*key)->size());
    return {};
}

bool secret_service_available(KeyringWait wait) {
    auto checked = check_secret_service(wait);
    // BUSY means another request is still waiting on the service, which counts as the service
    // answering.
    return checked || checked.error() == ProtectionFailure::BUSY;
}

std::expected<std::string, ProtectionFailure> protect_secret(
    std::string_view plaintext, const std::filesystem::path& lock_file) {
    std::expected<MasterKey, ProtectionFailure> key;
    {
        // The lock spans both the look-up and the making. A process or thread that waited here
        // then finds the key just stored instead of making a second one.
        std::lock_guard lock(master_key_mutex);
        UniqueFd lock_fd(
            ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock_fd.valid()) return std::unexpected(ProtectionFailure::ACCESS_FAILED);
        int locked = 0;
        do {
            locked = ::flock(lock_fd.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) return std::unexpected(ProtectionFailure::ACCESS_FAILED);
        // Released when lock_fd closes at the end of this block.
        auto found = look_up_master_key(KeyringWait::BEHIND_OTHERS);
        if (!found) return std::unexpected(found.error());
        // A found key is copied out and its optional zeroed. With none stored, a new key is made
        // and stored while the lock is still held.
        key = *found ? std::expected<MasterKey, ProtectionFailure>(**found) : make_master_key();
        if (*found) sodium_memzero((*found)->data(), (*found)->size());
    }
    if (!key) return std::unexpected(key.error());

    // Layout: the 24-byte nonce, then the 16-byte MAC and the ciphertext as crypto_secretbox_easy
    // writes them. A 10-byte plaintext seals to 50 bytes.
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plaintext.size(),
                       '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          plaintext.size(), out, key->data());
    sodium_memzero(key->data(), key->size());

    // The encoded length counts a NUL: 50 bytes need 68 characters plus one, and the NUL is
    // dropped.
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), out, sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::expected<std::string, ProtectionFailure> unprotect_secret(std::string_view sealed,
                                                               KeyringWait wait) {
    if (sodium_init() < 0) return std::unexpected(ProtectionFailure::UNAVAILABLE);
    std::string_view text = velmo::text::trim_white_space(sealed);
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Decoding must succeed, use all the trimmed text and give at least 40 bytes, the size an
    // empty plaintext seals to. These checks come before the keyring is asked, so damaged text
    // never reaches it.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::unexpected(ProtectionFailure::UNAVAILABLE);
    }
    auto key = look_up_master_key(wait);
    if (!key) return std::unexpected(key.error());
    // A missing master key is UNAVAILABLE; unsealing never makes one.
    if (!*key) return std::unexpected(ProtectionFailure::UNAVAILABLE);

    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    // The plaintext is the decoded length less the 40 bytes of nonce and MAC. A wrong key or
    // changed bytes fail authentication and give UNAVAILABLE.
    std::string plaintext(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int opened = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(plaintext.data()), in + crypto_secretbox_NONCEBYTES,
        length - crypto_secretbox_NONCEBYTES, in, (*key)->data());
    // The key is zeroed before the outcome is checked, so neither return leaves a copy of it.
    sodium_memzero((*key)->data(), (*key)->size());
    if (opened != 0) return std::unexpected(ProtectionFailure::UNAVAILABLE);
    return plaintext;
}

void wipe_secret(std::string& text) noexcept {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace velmo::platform
