// What a status shows of a login's output: answers masked, control characters removed.
#include <algorithm>

#include "provider_login/provider_login.hpp"

namespace velmo::provider_login {

namespace {

// Replaces every occurrence of `answer` in `text`, scanning from the start without overlaps.
void replace_all(std::string& text, std::string_view answer) {
    if (answer.empty()) return;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(answer, from)) != std::string::npos;
         from = at + answer.size()) {
        out.append(text, from, at - from);
        out += CREDENTIAL_MASK;
    }
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

// The shortest piece of an answer worth hiding at the text's edges: shorter ones are too
// common to mean anything, and a whole answer is masked by the plain replacement.
std::size_t shortest_fragment(std::string_view answer) {
    return std::min<std::size_t>(4, answer.size());
}

// Masks the longest proper suffix of `answer` that the text begins with.
void mask_leading_fragment(std::string& text, std::string_view answer) {
    std::size_t longest = std::min(answer.size() - 1, text.size());
    for (std::size_t k = longest; k >= shortest_fragment(answer) && k > 0; --k) {
        if (std::string_view(text).substr(0, k) == answer.substr(answer.size() - k)) {
            text.replace(0, k, CREDENTIAL_MASK);
            return;
        }
    }
}

// Masks the longest proper prefix of `answer` that the text ends with.
void mask_trailing_fragment(std::string& text, std::string_view answer) {
    std::size_t longest = std::min(answer.size() - 1, text.size());
    for (std::size_t k = longest; k >= shortest_fragment(answer) && k > 0; --k) {
        if (std::string_view(text).substr(text.size() - k) == answer.substr(0, k)) {
            text.replace(text.size() - k, k, CREDENTIAL_MASK);
            return;
        }
    }
}

// Drops U+0000..U+001F and U+007F..U+009F except TAB and LF (C1 controls are C2 80..C2 9F).
void remove_control_characters(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t' || byte == '\n') {
            out.push_back(text[i]);
        } else if (byte < 0x20 || byte == 0x7F) {
            continue;
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    text = std::move(out);
}

}  // namespace

std::string mask_login_output(std::string text, std::span<const std::string_view> answers) {
    for (std::string_view answer : answers) replace_all(text, answer);
    for (std::string_view answer : answers) {
        if (answer.size() < 2) continue;
        mask_leading_fragment(text, answer);
        mask_trailing_fragment(text, answer);
    }
    remove_control_characters(text);
    return text;
}

}  // namespace velmo::provider_login
