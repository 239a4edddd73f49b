/*
 * Maps a URL to a Response built from a table of Brotli-compressed assets. serve strips the query,
 * the fragment and the app origin, percent-decodes the path leniently and folds it into a
 * "/"-joined key. It then tries that key and three fallbacks through find_asset, decompressing
 * each asset it finds until one decompresses. The content type comes from sniffing the bytes, then
 * from the requested extension. HTML assets also get a Content-Security-Policy whose script-src
 * lists the table's script hashes and the asset's own. When nothing decompresses, the reply is a
 * 500 with a plain-text error.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/assets/assets.hpp"

namespace velmo::assets {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Returns -1 for a non-hex character, so the caller keeps that '%' sequence as literal text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    // Bytes are read as unsigned char so that the range comparisons against 0x80 and above hold
    // even where char is signed.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    // lo and hi bound only the second byte; by default it must be a continuation byte (0x80–0xBF),
    // and each later byte is checked against that range.
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // Per UTF-8, E0 needs a second byte of at least A0 to rule out overlong forms, and ED is
        // capped at 9F so that surrogate code points are rejected.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // F0 needs at least 90 to rule out overlong forms, and F4 is capped at 8F so that code
        // points stay at or below U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid. For example, a trailing E2 82
    // yields 0 here, and the following lone 82 fails too, giving two replacement characters.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return len;
}

// Percent-decodes `path`; bytes that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A '%' needs two following characters that are both hex digits. Otherwise it is copied as
        // is, so "%zz" and a trailing "%4" stay literal.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Decoding comes before the UTF-8 pass, so "%C3%A9" becomes a valid two-byte
                // character while "%FF" becomes one invalid byte that is later replaced.
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    std::string out;
    out.reserve(bytes.size());
    // In the second pass, each invalid byte is replaced and skipped on its own, and each valid
    // sequence is copied whole.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes, i, len);
            i += len;
        }
    }
    return out;
}

// Only `text` is lowercased, so `prefix` must already be lower case, as every entry of HTML_TAGS
// is.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// A recognised signature, or empty when the content gives no type of its own.
std::string_view sniff(std::string_view content) {
    using namespace std::string_view_literals;
    // Binary signatures are matched against the raw content, before any leading whitespace is
    // skipped.
    if (content.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (content.starts_with("\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (content.starts_with("wOFF"sv) || content.starts_with("wOF2"sv)) {
        return "application/font-woff";
    }
    // Leading whitespace is skipped only for the text signatures that follow.
    std::size_t i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' ||
                                  content[i] == '\r' || content[i] == '\f')) {
        ++i;
    }
    const std::string_view rest = content.substr(i);
    // HTML signatures of the MIME sniffing standard: a tag name ended by a space or ">".
    static constexpr std::array<std::string_view, 17> HTML_TAGS = {"<!doctype html",
                                                                   "<html",
                                                                   "<head",
                                                                   "<script",
                                                                   "<iframe",
                                                                   "<h1",
                                                                   "<div",
                                                                   "<font",
                                                                   "<table",
                                                                   "<a",
                                                                   "<style",
                                                                   "<title",
                                                                   "<b",
                                                                   "<body",
                                                                   "<br",
                                                                   "<p",
                                                                   "<!--"};
    // Apart from "<!--", a tag counts only when a space or ">" follows it. So "<b>" matches, "<bx"
    // does not, and a tag that ends the content does not match. "<b" does not shadow "<body",
    // because 'o' is neither terminator.
    for (std::string_view tag : HTML_TAGS) {
        if (starts_with_ci(rest, tag) &&
            (tag == "<!--" ||
             (rest.size() > tag.size() && (rest[tag.size()] == ' ' || rest[tag.size()] == '>')))) {
            return "text/html";
        }
    }
    // Unlike the HTML tags, this check is case-sensitive.
    if (rest.starts_with("<?xml")) return "text/xml";
    return {};
}

// The extension is the text after the last '.' anywhere in the path; without a dot the whole path
// is compared. "app.min.js" gives "js", while "dir.v2/file" and unknown extensions fall to the
// text/html default.
std::string_view mime_from_extension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> TABLE = {{
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"", "text/html"},
    }};
    // The scan is linear and returns the first exact, case-sensitive match.
    for (const auto& [e, mime] : TABLE) {
        if (e == ext) return mime;
    }
    return "text/html";
}

}  // namespace

// Returns the first header whose name matches exactly, with case counting. An empty view means
// either no such header or an empty value.
std::string_view Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k == name) return v;
    }
    return {};
}

// Requires table.assets to be sorted by key in ascending byte order; lower_bound gives wrong
// answers otherwise. The pointer returned points into the table itself.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
    const auto it =
        std::lower_bound(table.assets.begin(), table.assets.end(), key,
                         [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
    if (it == table.assets.end() || it->key != key) return nullptr;
    return &*it;
}

// The output buffer starts at max(input size, 64) bytes and doubles while the decoder asks for
// more room. For example, 10 input bytes that inflate to 300 go through buffers of 64, 128, 256
// and 512 bytes, and the result is then trimmed to 300.
bool decompress(std::span<const unsigned char> compressed, std::vector<std::uint8_t>& out,
                std::string& error) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        error = "could not create the Brotli decoder";
        return false;
    }
    out.assign(std::max<std::size_t>(compressed.size(), 64), 0);
    std::size_t avail_in = compressed.size();
    const uint8_t* next_in = compressed.data();
    std::size_t written = 0;
    BrotliDecoderResult result;
    for (;;) {
        // Both pointers are recomputed on each pass because resize may move out.data().
        std::size_t avail_out = out.size() - written;
        uint8_t* next_out = out.data() + written;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        written = out.size() - avail_out;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
        out.resize(out.size() * 2);
    }
    // Success also requires that all input was consumed. Otherwise the error text tells a corrupt
    // stream, trailing bytes and a truncated stream apart.
    bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
    if (!ok) {
        error = result == BROTLI_DECODER_RESULT_ERROR
                    ? std::string("corrupt Brotli stream: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))
                : result == BROTLI_DECODER_RESULT_SUCCESS ? "stray bytes after the Brotli stream"
                                                          : "truncated Brotli stream";
    }
    BrotliDecoderDestroyInstance(state);
    // On failure `out` is left empty, since serve reuses the same buffer from one candidate to the
    // next.
    out.resize(ok ? written : 0);
    return ok;
}

// Has no script-src directive; serve appends one, with hashes, only for HTML documents.
std::string_view base_content_security_policy() {
    // No source serves local files; `velmo:` stands for the command channel's origin, which
    // own-origin fetches need. media-src lets audio and video previews play.
    return "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
           "img-src 'self' data: blob:; frame-src 'self' http: https:; "
           "connect-src velmo: http: https:; media-src 'self' blob:";
}

// Worked example: "…/docs/guide/?x" becomes the key "/docs/guide", and the lookup then tries
// "/docs/guide.html", "/docs/guide/index.html" and finally "/index.html".
Response serve(const AssetTable& table, std::string_view url) {
    // Cut the query or fragment, then the origin.
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    std::string_view raw_path;
    // A URL that does not start with APP_ORIGIN keeps raw_path empty, so it is served as
    // index.html.
    if (url.starts_with(APP_ORIGIN)) raw_path = url.substr(APP_ORIGIN.size());

    // One trailing "/" goes; the rest is percent-decoded.
    if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
    std::string path = percent_decode_lossy(raw_path);

    // The key: "/" + the path's segments joined by "/".
    if (path.empty()) path = "index.html";
    if (path.starts_with('/')) path.erase(0, 1);
    std::string key;
    // Splitting on "/" drops empty segments, so "a//b/" folds to "/a/b". Using <= lets the final
    // segment, after the last "/", be handled.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) key.append("/").append(path, start, end - start);
        start = end + 1;
    }
    // A path made only of slashes, such as raw "//", leaves no segments and falls back to "/".
    if (key.empty()) key = "/";

    // Lookup with fallbacks; a body that does not decompress counts as absent.
    const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                   std::string("/index.html")};
    const EmbeddedAsset* found = nullptr;
    std::vector<std::uint8_t> body;
    // The error first names the key as missing. Each candidate that exists but fails to decompress
    // replaces it, so the final text names the last damaged candidate.
    std::string error = std::string(ASSET_MISSING_PREFIX) + key;
    for (const std::string& candidate : candidates) {
        const EmbeddedAsset* asset = find_asset(table, candidate);
        if (asset == nullptr) continue;
        std::string why;
        if (decompress(asset->body, body, why)) {
            found = asset;
            break;
        }
        error = std::string(ASSET_DAMAGED_PREFIX) + candidate;
    }

    Response response;
    // Every response, errors included, carries the allow-origin header.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(APP_ORIGIN));
    if (found == nullptr) {
        response.status = 500;
        // The text is Portuguese: without a charset the web view would not read it as UTF-8.
        response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        response.body.assign(error.begin(), error.end());
        return response;
    }

    // Content first (except for SVG), then the requested path's extension.
    const std::string_view content(reinterpret_cast<const char*>(body.data()), body.size());
    std::string_view mime;
    // The type is chosen from the requested path, not from the key that was found. SVG skips
    // sniffing so that an "<?xml" start does not turn it into text/xml instead of image/svg+xml.
    if (!ends_with(path, ".svg")) mime = sniff(content);
    if (mime.empty()) mime = mime_from_extension(path);
    response.headers.emplace_back("Content-Type", std::string(mime));

    // Documents carry the policy with the hashes of every script they may run.
    if (ends_with(found->key, ".html")) {
        std::string csp(base_content_security_policy());
        csp += "; script-src 'self'";
        for (std::string_view h : table.script_hashes) csp.append(" ").append(h);
        for (std::string_view h : found->inline_script_hashes) csp.append(" ").append(h);
        response.headers.emplace_back("Content-Security-Policy", std::move(csp));
    }
    response.body = std::move(body);
    return response;
}

}  // namespace velmo::assets
