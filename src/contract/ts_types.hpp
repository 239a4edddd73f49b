#pragma once
// The TypeScript form of the contract's C++ types, for the page's generated command module: a
// record becomes an interface named as its record, its fields required or optional as they are
// read (required: `name: T`; optional, defaulted: `name?: T`, with `| null` where null reads as
// no value). Built-in kinds map as the codecs write them: text → string, numbers → number,
// Value → unknown, lists → T[], maps → Record<string, T>. A type with a codec of its own
// declares its form with `ts_form(std::type_identity<T>)` beside the codec (a TsForm).
//
// Build time only (the generator); not thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// The declared form of a type with a codec of its own: its interface name and body (the text
// between the braces), or an inline type expression when `name` is empty.
struct TsForm {
    std::string_view name;
    std::string_view body;
};

template <class T>
concept HasTsForm = requires {
    { ts_form(std::type_identity<T>{}) } -> std::convertible_to<TsForm>;
};

class TsTypes {
  public:
    // The type expression of T; declares every named record it reaches.
    template <class T>
    std::string type_of();

    // The members of record T as an object type expression ("{ a: string; b?: number }"),
    // without declaring T itself.
    template <JsonRecord T>
    std::string object_of() {
        std::string body;
        members_of(detail::record_of<T>, body);
        return "{" + body + (body.empty() ? "}" : " }");
    }

    // The interface declarations by name, and the names declared twice with different members.
    const std::map<std::string, std::string>& declarations() const { return declarations_; }
    const std::vector<std::string>& conflicts() const { return conflicts_; }

  private:
    template <class T, class... Defs>
    void members_of(const RecordDef<T, Defs...>& def, std::string& body) {
        std::apply([&](const auto&... d) { (member(d, body), ...); }, def.defs);
    }
    template <class T, class M>
    void member(const FieldDef<T, M>& d, std::string& body) {
        body += body.empty() ? " " : "; ";
        body += d.name;
        switch (d.presence) {
            case Presence::REQUIRED:
                body += ": " + type_of<M>();
                break;
            case Presence::DEFAULTED:
                body += "?: " + type_of<M>();
                break;
            case Presence::OPTIONAL:
            case Presence::DEFAULTED_OPTIONAL:
                body += "?: " + type_of<M>();  // M is std::optional: "T | null"
                break;
            case Presence::OMITTED:
                // Never written as null (M is std::optional).
                if constexpr (detail::IsOptional<M>::value) {
                    body += "?: " + type_of<typename M::value_type>();
                }
                break;
        }
    }
    template <class T, class E>
    void member(const WrittenListDef<T, E>& d, std::string& body) {
        member(d.field(), body);
    }
    template <class T, class G>
    void member(const FlattenDef<T, G>&, std::string& body) {
        members_of(detail::record_of<G>, body);
    }
    template <class T, class M>
    void member(const CatchAllDef<T, M>&, std::string& body) {
        body += body.empty() ? " " : "; ";
        body += "[key: string]: unknown";
    }

    // True when `name` is new (the caller then declares it); a name already taken by another
    // type is a conflict. Claimed before the members are walked, so a record nesting itself ends.
    bool claim(const std::string& name, const void* identity);
    template <class T>
    static constexpr char ts_form_identity = 0;

    std::map<std::string, std::string> declarations_;
    std::map<std::string, const void*> identities_;
    std::vector<std::string> conflicts_;
};

namespace detail {
template <class T>
struct TsOf;
template <>
struct TsOf<std::string> {
    static std::string of(TsTypes&) { return "string"; }
};
template <>
struct TsOf<bool> {
    static std::string of(TsTypes&) { return "boolean"; }
};
template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) struct TsOf<T> {
    static std::string of(TsTypes&) { return "number"; }
};
template <>
struct TsOf<Value> {
    static std::string of(TsTypes&) { return "unknown"; }
};
template <class Form>
struct TsOf<Faced<Form>> {
    static std::string of(TsTypes& types) { return types.type_of<Form>(); }
};
template <>
struct TsOf<void> {
    static std::string of(TsTypes&) { return "void"; }
};
template <class T>
struct TsOf<std::optional<T>> {
    static std::string of(TsTypes& types) { return types.type_of<T>() + " | null"; }
};
template <class T>
struct TsOf<std::vector<T>> {
    static std::string of(TsTypes& types) {
        std::string inner = types.type_of<T>();
        if (inner.find(' ') != std::string::npos) inner = "(" + inner + ")";
        return inner + "[]";
    }
};
template <class T>
struct TsOf<std::map<std::string, T>> {
    static std::string of(TsTypes& types) { return "Record<string, " + types.type_of<T>() + ">"; }
};
template <class T>
struct TsOf<std::unordered_map<std::string, T>> {
    static std::string of(TsTypes& types) { return "Record<string, " + types.type_of<T>() + ">"; }
};
}  // namespace detail

template <class T>
std::string TsTypes::type_of() {
    if constexpr (HasTsForm<T>) {
        constexpr TsForm form = ts_form(std::type_identity<T>{});
        if (form.name.empty()) return std::string(form.body);
        const std::string name(form.name);
        if (claim(name, &ts_form_identity<T>)) declarations_[name] = std::string(form.body);
        return name;
    } else if constexpr (JsonRecord<T>) {
        const auto& def = detail::record_of<T>;
        const std::string name(def.name);
        if (claim(name, &def)) {
            std::string body;
            members_of(def, body);
            declarations_[name] = body + (body.empty() ? "" : " ");
        }
        return name;
    } else {
        return detail::TsOf<T>::of(*this);
    }
}

}  // namespace velmo::contract
