// SHA-256 (OpenSSL), fed in pieces, and its lower-case hexadecimal form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmo::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256. Construction throws std::runtime_error when the library offers no
// SHA-256 (a broken installation: the work's abnormal end). One thread at a time.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything fed so far; the object is spent afterwards.
    Sha256Digest finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Lower-case hexadecimal form of bytes (64 characters for a digest). Any thread.
std::string to_hex(const Sha256Digest& digest);

// The 64 lower-case hexadecimal digits of the SHA-256 of `bytes`. Any thread.
std::string sha256_hex(std::string_view bytes);

}  // namespace velmo::platform
