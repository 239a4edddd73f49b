
/*
 * Builds the reply's display name and MIME type for a dropped file, and the two fixed texts for a
 * failed open or read.
 */
#include <algorithm>
#include <array>

#include "dropped_files/dropped_files.hpp"
#include "text/unicode.hpp"

namespace velmo {

std::string dropped_file_name(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // A path ending in "/" has an empty final component, and "." or ".." names no file; each of
    // these gets the fallback name.
    if (name.empty() || name == "." || name == "..") return "arquivo";
    return text::to_valid_utf8(name.native());
}

std::string mime_type_for_path(const std::filesystem::path& path) {
    struct Entry {
        std::string_view extension;
        std::string_view mime_type;
    };
    // Extensions are stored lowercase and matched by a linear scan, so the input is lowered before
    // the lookup.
    static constexpr auto TABLE = std::to_array<Entry>({
        {"c", "text/plain"},           {"h", "text/plain"},          {"md", "text/plain"},
        {"js", "text/plain"},          {"ts", "text/plain"},         {"py", "text/plain"},
        {"rs", "text/plain"},          {"go", "text/plain"},         {"kt", "text/plain"},
        {"sh", "text/plain"},          {"txt", "text/plain"},        {"mdx", "text/plain"},
        {"csv", "text/plain"},         {"tsv", "text/plain"},        {"log", "text/plain"},
        {"ini", "text/plain"},         {"env", "text/plain"},        {"jsx", "text/plain"},
        {"tsx", "text/plain"},         {"mjs", "text/plain"},        {"cjs", "text/plain"},
        {"css", "text/plain"},         {"htm", "text/plain"},        {"cpp", "text/plain"},
        {"hpp", "text/plain"},         {"sql", "text/plain"},        {"ps1", "text/plain"},
        {"bat", "text/plain"},         {"cmd", "text/plain"},        {"conf", "text/plain"},
        {"scss", "text/plain"},        {"html", "text/plain"},       {"java", "text/plain"},
        {"toml", "text/plain"},        {"markdown", "text/plain"},   {"json", "application/json"},
        {"jsonc", "application/json"}, {"yaml", "application/yaml"}, {"yml", "application/yaml"},
        {"xml", "application/xml"},    {"pdf", "application/pdf"},   {"png", "image/png"},
        {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},        {"bmp", "image/bmp"},         {"avif", "image/avif"},
        {"svg", "image/svg+xml"},
    });
    const std::string name = path.filename().native();
    // The last dot wins: "archive.tar.gz" gives "gz", which is not in the table, so the answer is
    // "".
    const auto dot = name.rfind('.');
    // No dot, or only a leading one (".env"): no extension.
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot + 1);
    // A trailing dot ("notes.") leaves an empty extension. An extension that is not valid UTF-8 is
    // refused rather than matched after replacement.
    if (extension.empty() || text::to_valid_utf8(extension) != extension) return "";
    // Only ASCII A–Z are lowered and other bytes are kept, so "README.MD" becomes "md" and answers
    // "text/plain".
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    for (const auto& entry : TABLE) {
        if (entry.extension == extension) {
            return std::string(entry.mime_type);
        }
    }
    // Known names without a listed extension, such as "Makefile" or "photo.heic", also fall
    // through to "".
    return "";
}

// Used by read_dropped_file when the descriptor cannot be opened or is not the file whose metadata
// was checked.
std::string dropped_file_open_error() {
    return "Não foi possível abrir o arquivo solto.";
}

// Used by read_dropped_file when the bounded read of the opened descriptor fails.
std::string dropped_file_read_error() {
    return "Não foi possível ler o conteúdo do arquivo solto.";
}

}  // namespace velmo
