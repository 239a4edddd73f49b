// The awkward message texts and the table of queries on which the indexed search must
// answer exactly as the plain scan: wildcards, quotes, FTS5 syntax, non-ASCII text, case,
// and queries of 10,000 characters and more.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmo::catalog::testing {

inline std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// A long text of varied characters, so that a 10,000-character slice of it is found only
// where it really stands.
inline std::string long_text() {
    std::string out;
    for (int i = 0; out.size() < 12'000; ++i) out += "segmento-" + std::to_string(i) + " ";
    return out;
}

inline std::vector<std::string> awkward_texts() {
    return {
        "Hello World from the Agent",
        "Ação é ÓTIMA; coração",
        "100% done_ok with back\\slash",
        R"(quote "inside" and 'single')",
        "NEAR(alpha beta) AND gamma OR delta NOT eps *star*",
        "日本語のテキスト 😀 emoji",
        "straße STRASSE",
        "line1\nline2\ttab",
        long_text(),
        repeated("é", 20'000),
    };
}

inline std::vector<std::string> differential_queries() {
    const std::string slice = long_text().substr(1'000, 10'000);
    std::string missing_slice = slice;
    missing_slice[5'000] = '#';
    return {
        "a",
        "é",
        "ab",
        "日本",
        "%",
        "%%%",
        "_",
        "___",
        "%_%",
        "\\",
        "\"",
        "\"\"",
        "\"in",
        "'",
        "near",
        "NEAR(alpha",
        "and gamma",
        "AND",
        "OR delta NOT",
        "*",
        "*star*",
        "a*b",
        "ação",
        "ÓTIMA",
        "ótima",
        "straße",
        "strasse",
        "😀 e",
        "日本語",
        "100%",
        "done_ok",
        "done%ok",
        "back\\\\slash",
        "\\n",
        "line1\\nline2",
        "hello world",
        "HELLO",
        "world from",
        "zzz-nowhere",
        slice,
        missing_slice,
        repeated("é", 10'000),
        repeated("é", 30'000),
        "  spaced  ",
        R"({"role":"user")",
        R"(":")",
        "mensagem s7",
    };
}

}  // namespace velmo::catalog::testing
