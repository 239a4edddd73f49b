/*
 * Classifies addresses by their scheme. url_scheme reads the scheme the way a URL parser does.
 * allow_navigation refuses only "file", and opener_allows accepts only "http" and "https".
 */
#include "platform/desktop/navigation.hpp"

#include <cctype>

namespace velmo::desktop {

std::string url_scheme(std::string_view url) {
    std::size_t i = 0;
    while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
    std::string scheme;
    for (; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == ':') return scheme;
        if (c == '\t' || c == '\n' || c == '\r') continue;  // removed by URL parsing
        // The first character must be a letter, and digits, '+', '-' and '.' count only after it,
        // so "1http:x" yields an empty scheme.
        const bool ok = std::isalpha(c) ||
                        (!scheme.empty() && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return {};
}

bool allow_navigation(std::string_view url) {
    return url_scheme(url) != "file";
}

bool opener_allows(std::string_view url) {
    const std::string scheme = url_scheme(url);
    return scheme == "http" || scheme == "https";
}

std::string opener_refusal_text(std::string_view url) {
    return "Not allowed to open url " + std::string(url);
}

}  // namespace velmo::desktop
