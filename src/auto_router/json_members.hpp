// Reading the members of the service's JSON replies, shared by the classifier and the rankings.
// Plain functions over untyped values; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "contract/json.hpp"

namespace velmo::auto_router {

// The member at `path`, or null when it or a parent is missing or not an object.
inline const contract::Value* member_at(const contract::Value& root,
                                        std::initializer_list<std::string_view> path) {
    const contract::Value* at = &root;
    for (std::string_view key : path) {
        if (!at->is_object()) return nullptr;
        auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

// A non-negative whole number (a fraction, a negative number or another kind is none).
inline std::optional<std::uint64_t> whole_number(const contract::Value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace velmo::auto_router
