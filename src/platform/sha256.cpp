/*
 * Computes SHA-256 through OpenSSL's EVP interface and formats digests as lower-case hexadecimal.
 * The EVP context sits in a hidden Context, so OpenSSL stays out of the header.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace velmo::platform {

// The EVP context is released with EVP_MD_CTX_free when the Context is destroyed.
struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

// Throws when the context cannot be allocated or initialised for SHA-256.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}
// Defined here, where Context is a complete type, because std::unique_ptr needs that to destroy
// it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size());
}

// Writes the 32 digest bytes; len is not used.
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(context_->ctx.get(), out.data(), &len);
    return out;
}

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    // The high nibble comes first, so byte 0xa5 becomes "a5".
    for (std::uint8_t byte : digest) {
        out.push_back(DIGITS[byte >> 4]);
        out.push_back(DIGITS[byte & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes);
    return to_hex(sha.finish());
}

}  // namespace velmo::platform
