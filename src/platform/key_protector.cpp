// The Secret Service master key and the secretbox sealing behind key_protector.hpp.
#include "platform/key_protector.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/file.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>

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
constexpr const char* MASTER_KEY_PURPOSE = "data-protection";
constexpr const char* MASTER_KEY_LABEL = "Velmo: chave de proteção de dados";

// Only one thread of this process makes the master key (the flock serialises processes; a
// second open description of the same file in this process would not wait for the first).
std::mutex master_key_mutex;

// The master key: nullopt when none is stored, UNAVAILABLE when the service does not answer or
// holds something that is not a key of ours.
std::expected<std::optional<MasterKey>, ProtectionFailure> look_up_master_key() {
    if (sodium_init() < 0) return std::unexpected(ProtectionFailure::UNAVAILABLE);
    GError* error = nullptr;
    gchar* hex = secret_password_lookup_nonpageable_sync(&MASTER_KEY_SCHEMA, nullptr, &error,
                                                         "purpose", MASTER_KEY_PURPOSE, nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return std::unexpected(ProtectionFailure::UNAVAILABLE);
    }
    if (hex == nullptr) return std::optional<MasterKey>();
    MasterKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    int decoded = sodium_hex2bin(key.data(), key.size(), hex, std::char_traits<char>::length(hex),
                                 nullptr, &length, &end);
    const bool whole = decoded == 0 && length == key.size() && end != nullptr && *end == '\0';
    secret_password_free(hex);
    if (!whole) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected(ProtectionFailure::UNAVAILABLE);
    }
    return std::optional<MasterKey>(key);
}

std::expected<MasterKey, ProtectionFailure> make_master_key() {
    MasterKey key{};
    randombytes_buf(key.data(), key.size());
    std::array<char, crypto_secretbox_KEYBYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(&MASTER_KEY_SCHEMA, SECRET_COLLECTION_DEFAULT,
                                                 MASTER_KEY_LABEL, hex.data(), nullptr, &error,
                                                 "purpose", MASTER_KEY_PURPOSE, nullptr);
    sodium_memzero(hex.data(), hex.size());
    if (error != nullptr) g_error_free(error);
    if (!stored) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected(ProtectionFailure::ACCESS_FAILED);
    }
    return key;
}

}  // namespace

bool secret_service_available() {
    auto key = look_up_master_key();
    if (key && *key) sodium_memzero((*key)->data(), (*key)->size());
    return key.has_value();
}

std::expected<std::string, ProtectionFailure> protect_secret(
    std::string_view plaintext, const std::filesystem::path& lock_file) {
    std::expected<MasterKey, ProtectionFailure> key;
    {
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
        auto found = look_up_master_key();
        if (!found) return std::unexpected(found.error());
        key = *found ? std::expected<MasterKey, ProtectionFailure>(**found) : make_master_key();
        if (*found) sodium_memzero((*found)->data(), (*found)->size());
    }
    if (!key) return std::unexpected(key.error());

    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plaintext.size(),
                       '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          plaintext.size(), out, key->data());
    sodium_memzero(key->data(), key->size());

    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), out, sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::expected<std::string, ProtectionFailure> unprotect_secret(std::string_view sealed) {
    if (sodium_init() < 0) return std::unexpected(ProtectionFailure::UNAVAILABLE);
    std::string_view text = velmo::text::trim_white_space(sealed);
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::unexpected(ProtectionFailure::UNAVAILABLE);
    }
    auto key = look_up_master_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(ProtectionFailure::UNAVAILABLE);

    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string plaintext(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int opened = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(plaintext.data()), in + crypto_secretbox_NONCEBYTES,
        length - crypto_secretbox_NONCEBYTES, in, (*key)->data());
    sodium_memzero((*key)->data(), (*key)->size());
    if (opened != 0) return std::unexpected(ProtectionFailure::UNAVAILABLE);
    return plaintext;
}

void wipe_secret(std::string& text) noexcept {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace velmo::platform
