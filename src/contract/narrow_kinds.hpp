#pragma once

// Field kinds narrower than their JSON type, for records whose TypeScript form the page narrows
// by: a text from a fixed list (the union of its texts), one fixed value (`1`, `true`), and a
// number kept in the form it was written (an integer stays an integer, a float is not rewritten).
// Each reads what it allows and refuses the rest, and declares its TypeScript form (`ts_form`).
// Plain values: any thread.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "contract/json.hpp"
#include "contract/ts_types.hpp"

namespace velmo::contract {

namespace detail {
// `"a" | "b" | "c"` from a constexpr list of plain texts, as a constant character array.
template <const auto& VALUES>
constexpr std::size_t union_size() {
    std::size_t n = 0;
    for (std::string_view v : VALUES) n += v.size() + 2;
    return n + (VALUES.size() - 1) * 3;
}
template <const auto& VALUES>
constexpr std::array<char, union_size<VALUES>()> union_text() {
    std::array<char, union_size<VALUES>()> out{};
    std::size_t at = 0;
    bool first = true;
    for (std::string_view v : VALUES) {
        if (!first) {
            for (char c : std::string_view(" | ")) out[at++] = c;
        }
        first = false;
        out[at++] = '"';
        for (char c : v) out[at++] = c;
        out[at++] = '"';
    }
    return out;
}
template <const auto& VALUES>
inline constexpr auto UNION_TEXT = union_text<VALUES>();
}  // namespace detail

// A text that is one of VALUES (a constexpr array of string_view).
template <const auto& VALUES>
struct OneOf {
    std::string value;
    friend bool operator==(const OneOf&, const OneOf&) = default;
};
template <const auto& VALUES>
struct JsonCodec<OneOf<VALUES>> {
    static Result<OneOf<VALUES>> read(JsonReader& r) {
        auto text = r.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        for (std::string_view v : VALUES) {
            if (v == *text) return OneOf<VALUES>{std::move(*text)};
        }
        return r.fail("unknown value `" + *text + "`");
    }
    static void write(JsonWriter& w, const OneOf<VALUES>& v) { w.string(v.value); }
};
template <const auto& VALUES>
constexpr TsForm ts_form(std::type_identity<OneOf<VALUES>>) {
    constexpr const auto& text = detail::UNION_TEXT<VALUES>;
    return {"", std::string_view(text.data(), text.size())};
}

// The one value V (a bool or an unsigned integer): any other refused, always written as V.
template <auto V>
requires std::same_as<decltype(V), bool> || std::unsigned_integral<decltype(V)>
struct Fixed {
    friend bool operator==(const Fixed&, const Fixed&) = default;
};
template <auto V>
struct JsonCodec<Fixed<V>> {
    static Result<Fixed<V>> read(JsonReader& r) {
        if constexpr (std::same_as<decltype(V), bool>) {
            auto got = r.read_bool();
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got != V) return r.fail(V ? "expected `true`" : "expected `false`");
        } else {
            auto got = r.read_u64();
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got != V) return r.fail("expected `" + std::to_string(V) + "`");
        }
        return Fixed<V>{};
    }
    static void write(JsonWriter& w, const Fixed<V>&) {
        if constexpr (std::same_as<decltype(V), bool>) {
            w.boolean(V);
        } else {
            w.u64(V);
        }
    }
};
namespace detail {
template <auto V>
constexpr auto fixed_text() {
    if constexpr (std::same_as<decltype(V), bool>) {
        return V ? std::string_view("true") : std::string_view("false");
    } else {
        std::array<char, 21> digits{};
        std::size_t n = 0;
        auto v = V;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        std::array<char, 21> out{};
        for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        return std::pair{out, n};
    }
}
template <auto V>
inline constexpr auto FIXED_TEXT = fixed_text<V>();
}  // namespace detail
template <auto V>
constexpr TsForm ts_form(std::type_identity<Fixed<V>>) {
    if constexpr (std::same_as<decltype(V), bool>) {
        return {"", detail::FIXED_TEXT<V>};
    } else {
        constexpr const auto& text = detail::FIXED_TEXT<V>;
        return {"", std::string_view(text.first.data(), text.second)};
    }
}

// Any number, written back in the form it was read.
struct NumberAsWritten {
    Value value;
    friend bool operator==(const NumberAsWritten&, const NumberAsWritten&) = default;
};
template <>
struct JsonCodec<NumberAsWritten> {
    static Result<NumberAsWritten> read(JsonReader& r) {
        auto kind = r.peek_kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::NUMBER) return r.wrong_kind("a number");
        auto value = r.read_value();
        if (!value) return std::unexpected(std::move(value.error()));
        return NumberAsWritten{std::move(*value)};
    }
    static void write(JsonWriter& w, const NumberAsWritten& v) { w.value(v.value); }
};
constexpr TsForm ts_form(std::type_identity<NumberAsWritten>) {
    return {"", "number"};
}

}  // namespace velmo::contract
