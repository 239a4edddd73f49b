#pragma once

// Small helpers shared by the record tests: read a record and describe the
// outcome as one text, so a table row shows both the input and the exact
// result (the record written back compactly, or "ERR " and the error text).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "contract/json.hpp"

namespace velmo::contract::testing {

// Reads `json` as a command argument would be: parsed into an untyped value
// first, then the record read from that value (no positions in errors).
template <class T>
std::string outcome_value(std::string_view json) {
    auto value = parse_json_text(json);
    if (!value) return "BAD FIXTURE " + value.error();
    auto rec = read_json_value<T>(*value);
    if (!rec) return "ERR " + rec.error();
    return to_compact_json(*rec);
}

// Reads `json` as a file or agent output would be (positions in errors).
template <class T>
std::string outcome_text(std::string_view json) {
    auto rec = read_json_text<T>(json);
    if (!rec) return "ERR " + rec.error();
    return to_compact_json(*rec);
}

struct Case {
    std::string_view input;
    std::string_view expected;
};

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(VELMO_RECORDS_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return s.str();
}

}  // namespace velmo::contract::testing
