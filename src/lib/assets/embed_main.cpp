// velmo_embed: turns the front end's build output into a C++ source holding the asset table.
//
//   velmo_embed <web dir> <output dir> <table function name>
//
// Writes <output dir>/blobs/<n>.br (one Brotli stream per file) and <output dir>/assets_table.cpp,
// which pulls the blobs in with `.incbin` and defines
// `const velmo::assets::AssetTable& <table function name>()`.
// Hidden files (names starting with ".") are not part of the build output and are skipped.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/assets/embed_support.hpp"

namespace fs = std::filesystem;
using namespace velmo::assets;

namespace {

struct Entry {
    std::string key;
    fs::path source;
    std::string compressed;
    std::vector<std::string> inline_hashes;
    std::string script_hash;  // .js / .mjs only
    bool failed = false;
};

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file_if_changed(const fs::path& path, const std::string& data) {
    std::string old;
    if (read_file(path, old) && old == data) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool hidden(const fs::path& relative) {
    for (const auto& part : relative) {
        if (!part.empty() && part.native()[0] == '.') return true;
    }
    return false;
}

void process(Entry& e) {
    std::string data;
    if (!read_file(e.source, data)) {
        e.failed = true;
        return;
    }
    if (ends_with(e.key, ".js") || ends_with(e.key, ".mjs")) e.script_hash = script_hash(data);
    if (ends_with(e.key, ".html")) {
        for (const auto& script : inline_scripts(data))
            e.inline_hashes.push_back(script_hash(script));
    }
    e.compressed = brotli_compress(data);
    if (e.compressed.empty()) e.failed = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velmo_embed <web dir> <output dir> <table function name>\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path out_dir = argv[2];
    const std::string function_name = argv[3];

    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::fprintf(stderr, "velmo_embed: %s is not a folder\n", root.c_str());
        return 1;
    }
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path relative = fs::relative(it->path(), root);
        if (hidden(relative)) continue;
        entries.push_back(Entry{"/" + relative.generic_string(), it->path(), {}, {}, {}, false});
    }
    if (ec) {
        std::fprintf(stderr, "velmo_embed: cannot list %s: %s\n", root.c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    // Quality 11 is slow on the big bundles; spread the files over the cores.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    for (unsigned i = 0; i < count; ++i) {
        workers.emplace_back([&] {
            for (std::size_t n; (n = next++) < entries.size();) process(entries[n]);
        });
    }
    for (auto& w : workers) w.join();

    fs::create_directories(out_dir / "blobs", ec);
    std::ostringstream asm_part, table;
    asm_part << "__asm__(\n    \".pushsection .rodata.velmo_assets,\\\"a\\\"\\n\"\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.failed) {
            std::fprintf(stderr, "velmo_embed: cannot read or compress %s\n", e.source.c_str());
            return 1;
        }
        const fs::path blob = fs::absolute(out_dir / "blobs" / (std::to_string(i) + ".br"));
        if (!write_file_if_changed(blob, e.compressed)) {
            std::fprintf(stderr, "velmo_embed: cannot write %s\n", blob.c_str());
            return 1;
        }
        const std::string sym = function_name + "_blob_" + std::to_string(i);
        asm_part << "    \".balign 16\\n.hidden " << sym << "\\n.globl " << sym << "\\n"
                 << sym << ":\\n.incbin \" " << cpp_string_literal("\"" + blob.string() + "\"")
                 << " \"\\n\"\n";
    }
    asm_part << "    \".popsection\\n\");\n";

    std::ostringstream out;
    out << "// Generated by velmo_embed from the front end's build output. Do not edit.\n"
        << "#include \"lib/assets/assets.hpp\"\n\n"
        << asm_part.str() << "\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "extern \"C\" const unsigned char " << function_name << "_blob_" << i << "[];\n";
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].inline_hashes.empty()) continue;
        out << "constexpr std::string_view INLINE_" << i << "[] = {";
        for (const auto& h : entries[i].inline_hashes) out << cpp_string_literal(h) << ", ";
        out << "};\n";
    }
    // Arrays cannot be empty: an empty folder gets one unused element and a count of 0.
    out << "\nconst velmo::assets::EmbeddedAsset ASSETS[] = {\n";
    if (entries.empty()) out << "    {},\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        out << "    {" << cpp_string_literal(e.key) << ", {" << function_name << "_blob_" << i
            << ", " << e.compressed.size() << "}, {";
        if (!e.inline_hashes.empty()) out << "INLINE_" << i;
        out << "}},\n";
    }
    out << "};\n\nconstexpr std::string_view SCRIPT_HASHES[] = {\n";
    std::size_t scripts = 0;
    for (const Entry& e : entries) {
        if (e.script_hash.empty()) continue;
        out << "    " << cpp_string_literal(e.script_hash) << ",\n";
        ++scripts;
    }
    if (scripts == 0) out << "    \"\",\n";
    out << "};\n\n}  // namespace\n\n"
        << "const velmo::assets::AssetTable& " << function_name << "() {\n"
        << "    static const velmo::assets::AssetTable table{\n"
        << "        std::span<const velmo::assets::EmbeddedAsset>(ASSETS, " << entries.size()
        << "),\n        std::span<const std::string_view>(SCRIPT_HASHES, " << scripts << ")};\n"
        << "    return table;\n}\n";
    return write_file_if_changed(out_dir / "assets_table.cpp", out.str()) ? 0 : 1;
}
