// Build-time helpers of the `velmo_embed` generator, kept apart from its main so tests can
// check them directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmo::assets {

// The script's text with every CR LF and every lone CR turned into LF.
std::string normalize_newlines(std::string_view text);

// "'sha256-<padded Base64 of SHA-256 of the newline-normalised text>'", 53 characters.
std::string script_hash(std::string_view text);

// Lower-case hex SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

// Text of every inline script element of an HTML document (script elements without a
// `src` attribute), in document order.
std::vector<std::string> inline_scripts(std::string_view html);

// Brotli stream of `data` at quality 11. Empty on encoder failure.
std::string brotli_compress(std::string_view data);

// `text` as a C++ string literal (quotes included), safe for any bytes.
std::string cpp_string_literal(std::string_view text);

}  // namespace velmo::assets
