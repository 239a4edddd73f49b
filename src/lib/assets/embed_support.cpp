/*
 * Helpers for velmo_embed. They normalize newlines and hash script text into "'sha256-…'" sources,
 * find inline script bodies in HTML with a small case-insensitive scan, compress at Brotli's
 * highest quality and window, and write bytes as C++ string literals. The embed tool hashes each
 * body inline_scripts returns with script_hash, and treats an empty result from brotli_compress as
 * failure.
 */
#include "lib/assets/embed_support.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace velmo::assets {

// Both CRLF and a lone CR become LF; for example, "a\r\nb\rc" becomes "a\nb\nc".
std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The hash covers the newline-normalized text. EVP_EncodeBlock writes Base64 without line breaks,
// so a 32-byte SHA-256 digest gives 44 characters between "'sha256-" and "'".
std::string script_hash(std::string_view text) {
    const std::string normalized = normalize_newlines(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(normalized.data(), normalized.size(), digest, &digest_len, EVP_sha256(), nullptr);
    // Sized for the largest digest in Base64 plus the terminating NUL that EVP_EncodeBlock writes.
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int b64_len = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), b64_len) + "'";
}

// Lowercase hex, two digits per digest byte: 64 characters for SHA-256.
std::string sha256_hex(std::string_view data) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(data.data(), data.size(), digest, &digest_len, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < digest_len; ++i) {
        out += DIGITS[digest[i] >> 4];
        out += DIGITS[digest[i] & 15];
    }
    return out;
}

namespace {

// Only the text side is lowered, so `prefix` must already be lowercase. Callers keep `at` at most
// `text.size()`, or the unsigned subtraction wraps.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    }
    return true;
}

// A plain left-to-right scan; returns npos when the needle is absent or longer than the remaining
// text.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (starts_with_ci(text, i, needle)) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether the attribute text of a start tag names a `src` attribute.
bool has_src_attribute(std::string_view attrs) {
    // Walks name/value pairs: skips spaces and slashes, reads a name up to a space, '=' or '/',
    // and compares it lowercased. A value is then skipped, either quoted or up to the next space.
    std::size_t i = 0;
    while (i < attrs.size()) {
        while (i < attrs.size() && (is_space(attrs[i]) || attrs[i] == '/')) ++i;
        const std::size_t name_start = i;
        while (i < attrs.size() && !is_space(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
        std::string name(attrs.substr(name_start, i - name_start));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == "src") return true;
        while (i < attrs.size() && is_space(attrs[i])) ++i;
        if (i < attrs.size() && attrs[i] == '=') {
            ++i;
            while (i < attrs.size() && is_space(attrs[i])) ++i;
            if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
                const char quote = attrs[i++];
                while (i < attrs.size() && attrs[i] != quote) ++i;
                // Steps over the closing quote; with an unterminated quote `i` ends past the text
                // and the outer loop stops.
                ++i;
            } else {
                while (i < attrs.size() && !is_space(attrs[i])) ++i;
            }
        }
        // A character that starts no name, such as a stray '=', would otherwise leave `i`
        // unchanged and loop forever.
        if (i == name_start) ++i;  // guarantees progress on stray characters
    }
    return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
        const std::size_t after_name = pos + 7;
        // Rejects longer tag names such as "<scripts": after "<script" only a space, '>', '/' or
        // the end of the text may follow.
        if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
            html[after_name] != '/') {
            pos = after_name;
            continue;
        }
        std::size_t tag_end = html.find('>', after_name);
        // A start tag that never closes ends the scan; nothing after it is returned.
        if (tag_end == std::string_view::npos) break;
        const std::string_view attrs = html.substr(after_name, tag_end - after_name);
        const std::size_t close = find_ci(html, "</script", tag_end + 1);
        // A script without "</script" runs to the end of the document.
        const std::size_t content_end = close == std::string_view::npos ? html.size() : close;
        // Scripts with a `src` attribute are skipped, since their bodies are not what runs.
        if (!has_src_attribute(attrs)) {
            scripts.emplace_back(html.substr(tag_end + 1, content_end - tag_end - 1));
        }
        // Resuming at the body's end keeps a "<script" inside a script body from being taken as a
        // new tag.
        pos = content_end;
    }
    return scripts;
}

std::string brotli_compress(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // A bound of 0 means the input is too large for the library to bound; a guessed buffer is used
    // instead.
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        // An empty string signals failure to the caller.
        return {};
    }
    out.resize(size);
    return out;
}

std::string cpp_string_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out.push_back(static_cast<char>(c));
        } else {
            // Octal escapes stop after three digits, unlike hex ones.
            char buf[5];
            // For example, a newline byte becomes "\012", so a following digit cannot be absorbed
            // into the escape.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace velmo::assets
