/*
 * Standard Base64 encoding through OpenSSL's EVP_EncodeBlock, fed in chunks so that inputs larger
 * than an int can describe still encode into one pre-sized buffer.
 */
#include "lib/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace velmo {

void append_base64_standard(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64_length(bytes.size()));
    // EVP_EncodeBlock takes an int length: encode in whole 3-byte groups so any size works.
    constexpr std::size_t CHUNK = 3 * 1024 * 1024;
    std::size_t in = 0;
    std::size_t at = start;
    while (in < bytes.size()) {
        const std::size_t take = std::min(CHUNK, bytes.size() - in);
        const int written = EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(out.data() + at),
            reinterpret_cast<const unsigned char*>(bytes.data() + in), static_cast<int>(take));
        in += take;
        at += static_cast<std::size_t>(written);
    }
    out.resize(at);
}

std::string encode_base64_standard(std::string_view bytes) {
    std::string out;
    append_base64_standard(out, bytes);
    return out;
}

}  // namespace velmo
