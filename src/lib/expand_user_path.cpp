/*
 * Expands a typed path in two passes over its text. First a leading tilde becomes the home folder,
 * then %NAME% references are replaced from the given environment. Because the tilde pass runs
 * first, percent references inside the home value are expanded as well.
 */
#include "lib/path_helpers.hpp"
#include "text/unicode.hpp"

namespace velmo {
namespace {

std::string expand_tilde(std::string text, const platform::Environment& environment) {
    const bool is_tilde = text == "~" || text.starts_with("~/") || text.starts_with("~\\");
    if (!is_tilde) return text;
    auto home = environment.get("USERPROFILE");
    if (!home) home = environment.get("HOME");
    if (!home) return text;
    // Drops the "~" and its separator: "~/docs" leaves "docs", and "~" alone leaves an empty
    // remainder.
    const std::string remainder = text.size() > 2 ? text.substr(2) : std::string();
    // std::filesystem's join: one separator unless the home already ends with one, and an
    // absolute remainder replaces the home; an empty remainder leaves a trailing separator.
    const std::filesystem::path joined = std::filesystem::path(*home) / remainder;
    return text::to_valid_utf8(joined.native());
}

std::string expand_variables(std::string text, const platform::Environment& environment) {
    for (int replaced = 0; replaced < MAX_PATH_VARIABLE_REPLACEMENTS; ++replaced) {
        const auto open = text.find('%');
        if (open == std::string::npos) break;
        const auto close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        // An empty name, as in "%%", ends expansion there and leaves the text as it is.
        if (name.empty()) break;
        auto value = environment.get(name);
        // An unset variable ends expansion, so any later references stay as typed, even those of
        // set variables.
        if (!value) break;
        // The next search starts again from the text's beginning, so a value that contains %NAME%
        // is expanded in turn, up to the cap.
        text.replace(open, close - open + 1, text::to_valid_utf8(*value));
    }
    return text;
}

}  // namespace

std::filesystem::path expand_user_path(std::string_view input,
                                       const platform::Environment& environment) {
    std::string text = expand_tilde(std::string(text::trim_white_space(input)), environment);
    text = expand_variables(std::move(text), environment);
    return std::filesystem::path(std::move(text));
}

}  // namespace velmo
