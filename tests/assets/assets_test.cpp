// Serving the embedded front end: the generator's table built from the stub web folder, and
// small hand-made tables for the failure paths.
#include "lib/assets/assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "lib/assets/embed_support.hpp"

// The table the generator built from the stub web folder, declared here for the tests.
const velmo::assets::AssetTable& velmo_stub_assets();

namespace {

namespace fs = std::filesystem;
using velmo::assets::AssetTable;
using velmo::assets::EmbeddedAsset;
using velmo::assets::serve;

// Every test compares served or decompressed bytes with the files under this folder.
const fs::path STUB = VELMO_WEB_STUB_DIR;

// Binary mode keeps CR LF bytes, so the hash comparisons see the .js file's CR LF and lone CR
// exactly as stored.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns the body bytes into text so they can be compared with read_file's result.
std::string body_text(const velmo::assets::Response& r) {
    return {r.body.begin(), r.body.end()};
}

// Hash computed outside our code: perl turns CR LF and lone CR into LF, openssl hashes.
std::string independent_hash(const std::string& text) {
    // The process id in the name keeps test processes running in parallel from sharing one
    // temporary file.
    const fs::path tmp = fs::temp_directory_path() / ("velmo-hash-" + std::to_string(::getpid()));
    std::ofstream(tmp, std::ios::binary) << text;
    // -0777 makes perl read the whole file as one record, and \r\n? maps both CR LF and a lone CR
    // to LF: "a\r\nb\rc" becomes "a\nb\nc" before openssl hashes it.
    const std::string cmd = "perl -0777 -pe 's/\\r\\n?/\\n/g' '" + tmp.string() +
                            "' | openssl dgst -sha256 -binary | base64";
    std::string out;
    // If popen fails, `out` stays empty and the result is "'sha256-'", which then fails the
    // comparison instead of stopping the run.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    fs::remove(tmp);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The trailing newline of base64 has been dropped; the digest is wrapped as a quoted CSP
    // source.
    return "'sha256-" + out + "'";
}

// Checks that keys are sorted, that every stub file is present with no extra keys, and that each
// body decompresses to the file's exact bytes.
TEST(EmbeddedTable, HoldsEveryStubFileSortedAndDecompressesToItsBytes) {
    const AssetTable& table = velmo_stub_assets();
    std::set<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(STUB)) {
        // Only the first character of the file's own name is checked, so files whose names start
        // with a dot are expected to be missing from the table.
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') {
            // A key is "/" plus the forward-slash relative path: docs/read me.txt becomes
            // "/docs/read me.txt".
            expected.insert("/" + fs::relative(e.path(), STUB).generic_string());
        }
    }
    std::set<std::string> keys;
    for (std::size_t i = 0; i < table.assets.size(); ++i) {
        const EmbeddedAsset& a = table.assets[i];
        if (i > 0) {
            // Strictly less, so the check also rules out duplicate keys.
            EXPECT_LT(table.assets[i - 1].key, a.key);
        }
        keys.insert(std::string(a.key));
        std::vector<std::uint8_t> out;
        std::string error;
        ASSERT_TRUE(velmo::assets::decompress(a.body, out, error)) << a.key << ": " << error;
        // substr(1) drops the key's leading "/" so it joins under STUB as a relative path.
        EXPECT_EQ(std::string(out.begin(), out.end()), read_file(STUB / a.key.substr(1))) << a.key;
    }
    EXPECT_EQ(keys, expected);
    // The space stays raw in the key; the Serve cases reach this file through %20.
    EXPECT_TRUE(keys.contains("/docs/read me.txt"));
}

TEST(EmbeddedTable, ScriptHashesMatchAnIndependentComputationOnePerScript) {
    const AssetTable& table = velmo_stub_assets();
    std::multiset<std::string> expected;
    for (const auto& a : table.assets) {
        // Both .js and .mjs count as scripts that need a hash.
        if (a.key.ends_with(".js") || a.key.ends_with(".mjs")) {
            expected.insert(independent_hash(read_file(STUB / a.key.substr(1))));
        }
    }
    // Pins the count at two so an empty table cannot pass the comparison below.
    ASSERT_EQ(expected.size(), 2u);  // the stub's .js (CR LF and lone CR inside) and .mjs
    const std::multiset<std::string> actual(table.script_hashes.begin(), table.script_hashes.end());
    EXPECT_EQ(actual, expected);
    // 53 characters = 2 quotes + "sha256-" (7) + 44 base64 characters of a 32-byte digest.
    for (const auto& h : actual) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(ScriptHash, NormalisesLineEndingsBeforeHashing) {
    using velmo::assets::script_hash;
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // After mapping, both inputs hash "a\nb\nc\n\n": "\r\n" gives one LF, a lone "\r" gives one
    // LF, and the trailing "\n\r" gives two.
    EXPECT_EQ(script_hash("a\r\nb\rc\n\r"), script_hash("a\nb\nc\n\n"));
    // CR LF counts as one line end, not two: "a\r\nb" hashes as "a\nb".
    EXPECT_NE(script_hash("a\r\nb"), script_hash("a\n\nb"));
}

// The tag name is matched regardless of case and as a whole word, so <scripted> is skipped. A src
// attribute excludes a script even when unquoted or after a newline, while data-src does not count
// as src.
TEST(InlineScripts, TakesScriptsWithoutSrcInOrder) {
    const auto scripts = velmo::assets::inline_scripts(
        "<script src=\"/a.js\"></script><SCRIPT type=module>one()</SCRIPT>"
        "<scripted>x</scripted><script data-src='x' >two()</script><script\nsrc=/b.js></script>");
    EXPECT_EQ(scripts, (std::vector<std::string>{"one()", "two()"}));
}

struct ServeCase {
    const char* url;
    const char* file;  // fixture file whose bytes are the body
    const char* mime;
    bool document;
};

// The cases show the routing rules. Unknown paths and URLs of other origins fall back to
// index.html. A trailing slash and a folder resolve to its index.html. Query and fragment are
// dropped, with "#" ending the path even before "?". Repeated slashes collapse. Percent escapes
// are decoded, and a broken escape falls back to the index.
TEST(Serve, AnswersPathsOfTheOwnOrigin) {
    const std::array<ServeCase, 17> cases = {{
        {"velmo://localhost/", "index.html", "text/html", true},
        {"velmo://localhost", "index.html", "text/html", true},
        {"velmo://localhost/index.html/", "index.html", "text/html", true},
        {"velmo://localhost/sessions/42/edit", "index.html", "text/html", true},
        {"velmo://localhost/assets/nothing-here.js", "index.html", "text/html", true},
        {"https://elsewhere.example/assets/index-Stub0001.js", "index.html", "text/html", true},
        {"velmo://localhost/about", "about.html", "text/html", true},
        {"velmo://localhost/guide/", "guide/index.html", "text/html", true},
        {"velmo://localhost/assets/index-Stub0001.js?v=2#top", "assets/index-Stub0001.js",
         "text/javascript", false},
        {"velmo://localhost/assets/index-Stub0001.js#a?b", "assets/index-Stub0001.js",
         "text/javascript", false},
        {"velmo://localhost//assets///worker-Stub0003.mjs", "assets/worker-Stub0003.mjs",
         "text/javascript", false},
        {"velmo://localhost/assets/index-Stub0002.css", "assets/index-Stub0002.css", "text/css",
         false},
        {"velmo://localhost/assets/logo-Stub0004.svg", "assets/logo-Stub0004.svg", "image/svg+xml",
         false},
        {"velmo://localhost/assets/font-Stub0005.woff2", "assets/font-Stub0005.woff2",
         "application/font-woff", false},
        {"velmo://localhost/branding/velmo-32.png", "branding/velmo-32.png", "image/png", false},
        {"velmo://localhost/docs/read%20me.txt", "docs/read me.txt", "text/plain", false},
        {"velmo://localhost/%E0%A4%A", "index.html", "text/html", true},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = serve(velmo_stub_assets(), c.url);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body_text(r), read_file(STUB / c.file));
        EXPECT_EQ(r.header("Content-Type"), c.mime);
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "velmo://localhost");
        // Only documents carry a Content-Security-Policy, which is their third header.
        EXPECT_EQ(!r.header("Content-Security-Policy").empty(), c.document);
        EXPECT_EQ(r.headers.size(), c.document ? 3u : 2u);
    }
}

TEST(Serve, DocumentPolicyListsEveryScriptHashAndTheDocumentsInlineScripts) {
    const AssetTable& table = velmo_stub_assets();
    std::string scripts;
    // The hashes are appended in table order, each after one space.
    for (auto h : table.script_hashes) scripts += " " + std::string(h);
    const std::string base =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
        "img-src 'self' data: blob:; frame-src 'self' http: https:; "
        "connect-src velmo: http: https:; media-src 'self' blob:; script-src 'self'";
    // The base policy plus every script hash in the table; the index page adds nothing of its own.
    EXPECT_EQ(serve(table, "velmo://localhost/").header("Content-Security-Policy"), base + scripts);
    // inline.html carries two inline scripts (one written with CR LF) and one external one.
    EXPECT_EQ(serve(table, "velmo://localhost/inline.html").header("Content-Security-Policy"),
              base + scripts + " " + independent_hash("\r\nconsole.log(\"one\");\r\n") + " " +
                  independent_hash("let two = 2;"));
}

// A table built by hand: keys must stay sorted.
struct HandTable {
    // The vectors own the bytes the assets point into. Keys and bodies are filled completely
    // before any asset is made, so no later push_back can move a string under an asset.
    std::vector<std::string> keys;
    std::vector<std::string> bodies;
    std::vector<EmbeddedAsset> assets;
    AssetTable table;
    // `files` is taken by value so the bodies can be moved rather than copied.
    HandTable(std::vector<std::pair<std::string, std::string>> files) {
        for (auto& [k, b] : files) {
            keys.push_back(k);
            bodies.push_back(std::move(b));
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            assets.push_back(
                {keys[i],
                 {reinterpret_cast<const unsigned char*>(bodies[i].data()), bodies[i].size()},
                 {}});
        }
        // `table` refers to this object's own vectors, so a HandTable is used where it was built
        // and never copied.
        table = {assets, {}};
    }
};

TEST(Serve, CorruptBodiesCountAsAbsentAndTheLastResortIsA500) {
    using velmo::assets::brotli_compress;
    const std::string index = brotli_compress("<!doctype html><p>entry</p>");
    // The corrupt /broken.js counts as absent, so the request reaches its sibling /broken.js.html.
    HandTable good({{"/broken.js", "not brotli at all"},
                    {"/broken.js.html", brotli_compress("<html><p>sibling</p>")},
                    {"/index.html", index},
                    {"/x\xEF\xBF\xBD.txt", brotli_compress("replacement char")}});
    const auto sibling = serve(good.table, "velmo://localhost/broken.js");
    EXPECT_EQ(body_text(sibling), "<html><p>sibling</p>");
    EXPECT_EQ(sibling.header("Content-Type"), "text/html");  // the content decides
    // Invalid UTF-8 after percent-decoding becomes U+FFFD instead of failing the request.
    EXPECT_EQ(body_text(serve(good.table, "velmo://localhost/x%FF.txt")), "replacement char");

    // Cutting the last 3 bytes leaves an incomplete compressed stream.
    const std::string truncated = index.substr(0, index.size() - 3);
    const std::string missing = "Arquivo da interface não encontrado: /anything";
    const std::string damaged = "Arquivo da interface danificado: /index.html";
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::string body;  // in Portuguese, without the decompressor's English
    };
    // Four cases. An empty table gives "not found". A truncated index and an index with bytes
    // after a complete stream both give "damaged". A corrupt /anything with no index is reported
    // as damaged under its own name.
    const Case cases[] = {
        {{}, missing},
        {{{"/index.html", truncated}}, damaged},
        {{{"/index.html", index + "trailing"}}, damaged},
        {{{"/anything", "not brotli"}}, "Arquivo da interface danificado: /anything"},
    };
    for (const Case& c : cases) {
        HandTable bad(c.files);
        const auto r = serve(bad.table, "velmo://localhost/anything");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "velmo://localhost");
        EXPECT_TRUE(r.header("Content-Security-Policy").empty());
        EXPECT_EQ(body_text(r), c.body);
    }
}

TEST(Serve, ContentSignaturesWinOverTheExtensionExceptForSvg) {
    using velmo::assets::brotli_compress;
    HandTable t({{"/a.svg", brotli_compress("<?xml version=\"1.0\"?><svg/>")},
                 {"/feed.json", brotli_compress("<?xml version=\"1.0\"?><feed/>")},
                 {"/icon.bin", brotli_compress(std::string("\0\0\1\0rest", 8))},
                 {"/index.html", brotli_compress("<html></html>")},
                 {"/notes.json", brotli_compress("{\"a\":1}")},
                 {"/page.txt", brotli_compress("  <!DOCTYPE HTML><p>")},
                 {"/unknown.xyz", brotli_compress("plain")}});
    // The SVG keeps its extension's type despite its XML signature. An XML signature beats .json,
    // the icon signature beats .bin, and an HTML doctype after spaces, in any case, beats .txt.
    // Plain text with an unknown extension gets text/html.
    const std::map<std::string, std::string> expected = {
        {"/a.svg", "image/svg+xml"},
        {"/feed.json", "text/xml"},
        {"/icon.bin", "image/vnd.microsoft.icon"},
        {"/notes.json", "application/json"},
        {"/page.txt", "text/html"},
        {"/unknown.xyz", "text/html"},
    };
    for (const auto& [path, mime] : expected) {
        EXPECT_EQ(serve(t.table, "velmo://localhost" + path).header("Content-Type"), mime) << path;
    }
}

}  // namespace
