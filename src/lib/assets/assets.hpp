// Embedded front-end files and the answers the app's own origin gives from them.
//
// The table is generated at build time by `velmo_embed` from the front end's build output:
// one Brotli stream per file, looked up by exact key ("/index.html", "/assets/x-1a2b3c4d.js").
// Nothing here touches GTK, so serving is tested without a display.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::assets {

// The page origin every embedded file is served under.
inline constexpr std::string_view APP_ORIGIN = "velmo://localhost";

// The body of the last-resort answer, followed by the key: none of the candidates was embedded,
// or the last one found did not decompress (the decompressor's own words are not shown).
inline constexpr std::string_view ASSET_MISSING_PREFIX = "Arquivo da interface não encontrado: ";
inline constexpr std::string_view ASSET_DAMAGED_PREFIX = "Arquivo da interface danificado: ";

struct EmbeddedAsset {
    std::string_view key;                                    // "/" + path in the build output
    std::span<const unsigned char> body;                     // one Brotli stream (RFC 7932)
    std::span<const std::string_view> inline_script_hashes;  // HTML documents only
};

struct AssetTable {
    std::span<const EmbeddedAsset> assets;            // sorted by key, bytewise
    std::span<const std::string_view> script_hashes;  // "'sha256-…'" of every .js/.mjs file
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    std::vector<std::uint8_t> body;

    // Value of the first header named `name` (exact case), or empty.
    std::string_view header(std::string_view name) const;
};

// The table built into this executable. Any thread; immutable.
const AssetTable& embedded_table();

// Finds `key` by exact match; nullptr when absent. Any thread.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// Decompresses one Brotli stream into a fresh buffer. Fails with a description when the
// stream is corrupt, truncated or followed by stray bytes. Any thread.
bool decompress(std::span<const unsigned char> compressed, std::vector<std::uint8_t>& out,
                std::string& error);

// The security policy sent with every document, without its script-src directive.
std::string_view base_content_security_policy();

// Answers one request of the app's own origin from `table`: lookup with the entry-document
// fallback, MIME type by content then by extension, the security policy on documents.
// Never fails: a table without a usable "/index.html" answers 500 text/plain (UTF-8) with
// ASSET_MISSING_PREFIX or ASSET_DAMAGED_PREFIX and the key. Any thread;
// decompresses afresh on every call.
Response serve(const AssetTable& table, std::string_view url);

// serve() over embedded_table().
Response serve(std::string_view url);

}  // namespace velmo::assets
