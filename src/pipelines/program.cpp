// The program format: validation of an untrusted document, the source check of a picked file
// and the written form of program.json.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>

#include "contract/json.hpp"
#include "pipelines/pipelines.hpp"
#include "text/unicode.hpp"

namespace velmo::pipelines {

namespace {

using contract::PipelineStep;
using contract::Value;

// Top-level members recognized; any other key only adds a warning. schemaVersion is listed here
// but, unlike the other five, is not required.
constexpr std::array<std::string_view, 6> PROGRAM_KEYS = {"schemaVersion", "id",     "name",
                                                          "description",   "limits", "steps"};
// All three must be present before any of them is read.
constexpr std::array<std::string_view, 3> LIMIT_KEYS = {"maxCycles", "maxDurationSeconds",
                                                        "maxDelegations"};
constexpr std::array<std::string_view, 4> STEP_KEYS = {"id", "promptTemplate", "onFailure",
                                                       "onSuccess"};
// Keys that look like commands. They are never acted on, but an unknown key from this set is
// warned about with EXECUTABLE_KEY_TEXT instead of UNKNOWN_KEY_TEXT.
constexpr std::array<std::string_view, 13> EXECUTABLE_KEYS = {
    "run",  "shell", "command", "commands", "exec", "script", "scripts",
    "hook", "hooks", "task",    "tasks",    "uses", "env"};
// The only names a {{...}} placeholder may use; any other well-formed name is an error for its
// step.
constexpr std::array<std::string_view, 5> TEMPLATE_VARIABLES = {
    "objective", "programName", "stepId", "previousStepId", "previousOutcome"};
// Shown in the unknown-variable message, so it has to list the same names as TEMPLATE_VARIABLES.
constexpr std::string_view TEMPLATE_VARIABLE_LIST =
    "objective, programName, stepId, previousStepId, previousOutcome";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view key) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

// Matches are exact and lowercase, which covers every id that passes is_program_slug: "com1" and
// "lpt9" are reserved, while "com0", "com10" and "con-1" are not.
bool is_reserved_name(std::string_view id) {
    if (id == "con" || id == "prn" || id == "aux" || id == "nul") return true;
    return id.size() == 4 && (id.starts_with("com") || id.starts_with("lpt")) && id[3] >= '1' &&
           id[3] <= '9';
}

// Reports whether text::first_chars drops anything when cutting to max_chars, so the limit counts
// characters the way first_chars does, not bytes.
bool longer_than(std::string_view text, std::size_t max_chars) {
    return text::first_chars(text, max_chars).size() < text.size();
}

template <std::size_t N>
void warn_unknown_keys(const Value& object, const std::array<std::string_view, N>& known,
                       std::string_view prefix, std::vector<std::string>& warnings) {
    // The untyped value keeps its members in ascending byte order.
    for (const auto& [key, value] : object.items()) {
        (void)value;
        if (!contains(known, key)) warnings.push_back(ignored_key_warning(prefix, key));
    }
}

// Returns the id only when it is a string, a slug and not a reserved name. It adds one error for
// the first rule broken, and an absent value counts as not text.
std::optional<std::string> check_program_id(const Value* value, std::string_view label,
                                            std::vector<std::string>& errors) {
    if (value == nullptr || !value->is_string()) {
        errors.push_back(text::fill(NOT_TEXT_TEXT, label));
        return std::nullopt;
    }
    const auto& id = value->get_ref<const std::string&>();
    if (!is_program_slug(id)) {
        // Cut to QUOTED_VALUE_CHARS so an oversized value cannot swell the message.
        errors.push_back(
            text::fill(NOT_A_SLUG_TEXT, label, text::first_chars(id, QUOTED_VALUE_CHARS)));
        return std::nullopt;
    }
    if (is_reserved_name(id)) {
        errors.push_back(text::fill(RESERVED_ID_TEXT, label, id));
        return std::nullopt;
    }
    return id;
}

// Returns the trimmed text. An absent optional value yields an empty string, not nullopt. A
// present non-string fails even when optional, and blank text passes only when not required.
std::optional<std::string> check_program_text(const Value* value, std::string_view label,
                                              std::size_t max_chars, bool required,
                                              std::vector<std::string>& errors) {
    if (value == nullptr && !required) return std::string();
    if (value == nullptr || !value->is_string()) {
        errors.push_back(text::fill(NOT_TEXT_TEXT, label));
        return std::nullopt;
    }
    std::string_view trimmed = text::trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty() && required) {
        errors.push_back(text::fill(EMPTY_TEXT, label));
        return std::nullopt;
    }
    if (longer_than(trimmed, max_chars)) {
        errors.push_back(text::fill(TOO_LONG_TEXT, label, max_chars));
        return std::nullopt;
    }
    return std::string(trimmed);
}

// Returns the value only when it is an integer in [minimum, maximum], adding one error otherwise.
// For maxCycles, with a range of 1 to 8, 0 is too small, 9 is too large and 3.0 is not an integer.
std::optional<std::uint64_t> read_program_limit(const Value* value, std::string_view key,
                                                std::int64_t minimum, std::int64_t maximum,
                                                std::vector<std::string>& errors) {
    // Written without fraction or exponent: the reader keeps such numbers as integers and turns
    // everything else, and integers past the unsigned range, into doubles.
    std::optional<std::int64_t> number;
    if (value != nullptr && value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        // An unsigned value above the signed maximum stays unset, so it is reported as not an
        // integer rather than as too large.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            number = static_cast<std::int64_t>(u);
    } else if (value != nullptr && value->is_number_integer()) {
        number = value->get<std::int64_t>();
    }
    if (!number) {
        errors.push_back(text::fill(LIMIT_NOT_INTEGER_TEXT, key));
        return std::nullopt;
    }
    if (*number < minimum) {
        errors.push_back(text::fill(LIMIT_TOO_SMALL_TEXT, key, minimum));
        return std::nullopt;
    }
    if (*number > maximum) {
        errors.push_back(text::fill(LIMIT_TOO_LARGE_TEXT, key, *number, maximum));
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*number);
}

// The placeholder names of a trimmed template, in order of appearance, by a scan of bytes.
std::vector<std::string> placeholder_names(std::string_view text) {
    std::vector<std::string> names;
    std::size_t p = 0;
    while (p + 1 < text.size()) {
        if (text[p] != '{' || text[p + 1] != '{') {
            ++p;
            continue;
        }
        // An opening without a later "}}" advances one byte, so a valid pair further on is still
        // found.
        std::size_t close = text.find("}}", p + 2);
        if (close == std::string_view::npos) {
            ++p;
            continue;
        }
        std::string_view inner = text::trim_white_space(text.substr(p + 2, close - p - 2));
        auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        // A name is an ASCII letter followed by letters, digits or underscores. Anything else
        // between the braces, such as "{{a-b}}" or "{{}}", is skipped without an error.
        if (!inner.empty() && is_letter(inner[0]) &&
            std::all_of(inner.begin() + 1, inner.end(), [&](char c) {
                return is_letter(c) || (c >= '0' && c <= '9') || c == '_';
            })) {
            names.emplace_back(inner);
        }
        // For "{{{x}}}" the first "}}" is at byte 4 and the inner "{x" is no name. Scanning
        // resumes at byte 6 and ends with nothing returned.
        p = close + 2;
    }
    return names;
}

// An onFailure.branchTo awaiting resolution. Targets may name later steps, so they are checked
// only after every step has been read.
struct Branch {
    std::string label;
    std::size_t index;
    std::string target;
};

// Shared by all check_step calls of one document. ids maps each accepted id to the index of its
// first step, and steps holds only steps whose id was accepted.
struct StepsState {
    std::map<std::string, std::size_t, std::less<>> ids;
    std::vector<Branch> branches;
    std::vector<PipelineStep> steps;
};

// Adds every problem of one step rather than stopping at the first, with labels such as
// "steps[2].id", and records the step's id and branch in state.
void check_step(const Value& item, std::size_t index, StepsState& state,
                std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    const std::string label = "steps[" + std::to_string(index) + "]";
    if (!item.is_object()) {
        errors.push_back(text::fill(STEP_NOT_OBJECT_TEXT, label));
        return;
    }
    warn_unknown_keys(item, STEP_KEYS, label + ".", warnings);

    PipelineStep step;
    const Value* id_value = contract::member_of(item, "id");
    auto id = check_program_id(id_value, label + ".id", errors);
    // Added only when the member is absent, after check_program_id has already reported it as not
    // text.
    if (!id && id_value == nullptr) errors.push_back(text::fill(MISSING_STEP_ID_TEXT, label));
    if (id) {
        // try_emplace keeps the first index, so for ids "a", "b", "a" the error at steps[2] cites
        // index 0; the duplicate is still stored.
        auto [earlier, added] = state.ids.try_emplace(*id, index);
        if (!added) errors.push_back(text::fill(DUPLICATE_STEP_TEXT, label, *id, earlier->second));
        step.id = *id;
    }

    const Value* prompt = contract::member_of(item, "promptTemplate");
    if (prompt == nullptr) {
        errors.push_back(text::fill(MISSING_TEMPLATE_TEXT, label));
    } else if (!prompt->is_string()) {
        errors.push_back(text::fill(TEMPLATE_NOT_TEXT_TEXT, label));
    } else {
        std::string_view trimmed = text::trim_white_space(prompt->get_ref<const std::string&>());
        if (trimmed.empty()) {
            errors.push_back(text::fill(TEMPLATE_EMPTY_TEXT, label));
        } else if (longer_than(trimmed, MAX_PROMPT_TEMPLATE_CHARS)) {
            errors.push_back(text::fill(TEMPLATE_TOO_LONG_TEXT, label, MAX_PROMPT_TEMPLATE_CHARS));
        } else {
            // Each occurrence of an unknown name is reported, so a name used twice gives two
            // errors.
            for (const auto& name : placeholder_names(trimmed)) {
                if (!contains(TEMPLATE_VARIABLES, name))
                    errors.push_back(
                        text::fill(UNKNOWN_VARIABLE_TEXT, label, name, TEMPLATE_VARIABLE_LIST));
            }
            step.promptTemplate = std::string(trimmed);
        }
    }

    if (const Value* on_failure = contract::member_of(item, "onFailure")) {
        if (!on_failure->is_object()) {
            errors.push_back(text::fill(ON_FAILURE_NOT_OBJECT_TEXT, label));
        } else {
            warn_unknown_keys(*on_failure, std::array<std::string_view, 1>{"branchTo"},
                              label + ".onFailure.", warnings);
            const Value* target = contract::member_of(*on_failure, "branchTo");
            if (target == nullptr) {
                errors.push_back(text::fill(MISSING_BRANCH_TEXT, label));
            } else if (!target->is_string()) {
                errors.push_back(text::fill(BRANCH_NOT_TEXT_TEXT, label));
            } else {
                // Kept as written, neither trimmed nor slug-checked; it passes later only if it
                // equals an accepted step id exactly.
                step.branchTo = target->get<std::string>();
                state.branches.push_back({label, index, *step.branchTo});
            }
        }
    }

    if (const Value* on_success = contract::member_of(item, "onSuccess")) {
        if (!on_success->is_object()) {
            errors.push_back(text::fill(ON_SUCCESS_NOT_OBJECT_TEXT, label));
        } else {
            warn_unknown_keys(*on_success, std::array<std::string_view, 1>{"end"},
                              label + ".onSuccess.", warnings);
            const Value* end = contract::member_of(*on_success, "end");
            // Only true is accepted: false, a non-boolean or a missing end is an error.
            if (end == nullptr || !end->is_boolean() || !end->get<bool>()) {
                errors.push_back(text::fill(END_NOT_TRUE_TEXT, label));
            } else {
                step.endOnSuccess = true;
            }
        }
    }

    // A step without an accepted id is dropped. It has already produced an error, so no program is
    // returned anyway.
    if (id) state.steps.push_back(std::move(step));
}

}  // namespace

std::string ignored_key_warning(std::string_view prefix, std::string_view key) {
    return text::fill(contains(EXECUTABLE_KEYS, key) ? EXECUTABLE_KEY_TEXT : UNKNOWN_KEY_TEXT,
                      prefix, key);
}

// A slug is 1 to MAX_ID_CHARS bytes of lowercase ASCII letters, digits and hyphens, with a letter
// or digit at each end. "my-prog-2" and "a--b" pass; "-a", "Prog" and "a_b" fail.
bool is_program_slug(std::string_view id) {
    if (id.empty() || id.size() > MAX_ID_CHARS) return false;
    auto edge = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!edge(id.front()) || !edge(id.back())) return false;
    return std::all_of(id.begin(), id.end(), [&](char c) { return edge(c) || c == '-'; });
}

namespace {

// Collects every error and warning of the document. The program is filled in only when there is no
// error, and warnings never block it.
PipelineValidation validate_parsed(const Value& root) {
    PipelineValidation out;
    auto& errors = out.errors;
    auto& warnings = out.warnings;
    if (!root.is_object()) {
        errors.push_back(std::string(NOT_AN_OBJECT_TEXT));
        return out;
    }
    warn_unknown_keys(root, PROGRAM_KEYS, "", warnings);

    if (const Value* version = contract::member_of(root, "schemaVersion")) {
        // Only an integer 1 passes, so 1.0, "1" and 2 are rejected and shown in compact JSON. An
        // absent schemaVersion is allowed, and the output always gets PIPELINE_SCHEMA_VERSION.
        bool is_one = version->is_number_integer() && !version->is_number_float() &&
                      ((version->is_number_unsigned() && version->get<std::uint64_t>() == 1) ||
                       (!version->is_number_unsigned() && version->get<std::int64_t>() == 1));
        if (!is_one)
            errors.push_back(text::fill(SCHEMA_VERSION_TEXT, contract::to_compact(*version),
                                        PIPELINE_SCHEMA_VERSION));
    }
    // Each missing member is reported once here. The checks below then see a null pointer, so a
    // missing id or name also draws a not-text error, while a missing description draws only this
    // one.
    for (std::string_view key : {"id", "name", "description", "limits", "steps"}) {
        if (contract::member_of(root, key) == nullptr)
            errors.push_back(text::fill(MISSING_KEY_TEXT, key));
    }

    PipelineProgram program;
    auto id = check_program_id(contract::member_of(root, "id"), "id", errors);
    auto name =
        check_program_text(contract::member_of(root, "name"), "name", MAX_NAME_CHARS, true, errors);
    auto description = check_program_text(contract::member_of(root, "description"), "description",
                                          MAX_DESCRIPTION_CHARS, false, errors);

    if (const Value* limits = contract::member_of(root, "limits")) {
        if (!limits->is_object()) {
            errors.push_back(std::string(LIMITS_NOT_OBJECT_TEXT));
        } else {
            warn_unknown_keys(*limits, LIMIT_KEYS, "limits.", warnings);
            bool complete = true;
            for (std::string_view key : LIMIT_KEYS) {
                if (contract::member_of(*limits, key) == nullptr) {
                    errors.push_back(text::fill(MISSING_LIMIT_TEXT, key));
                    complete = false;
                }
            }
            // Values are read only when all three are present, and limits is set only when all
            // three are in range.
            if (complete) {
                auto cycles = read_program_limit(contract::member_of(*limits, "maxCycles"),
                                                 "maxCycles", 1, 8, errors);
                auto duration =
                    read_program_limit(contract::member_of(*limits, "maxDurationSeconds"),
                                       "maxDurationSeconds", 60, 7200, errors);
                auto delegations = read_program_limit(
                    contract::member_of(*limits, "maxDelegations"), "maxDelegations", 0, 2, errors);
                if (cycles && duration && delegations)
                    program.limits = {*cycles, *duration, *delegations};
            }
        }
    }

    StepsState state;
    if (const Value* steps = contract::member_of(root, "steps")) {
        if (!steps->is_array()) {
            errors.push_back(std::string(STEPS_NOT_LIST_TEXT));
        } else if (steps->empty()) {
            errors.push_back(std::string(STEPS_EMPTY_TEXT));
        } else if (steps->size() > MAX_STEPS) {
            errors.push_back(text::fill(TOO_MANY_STEPS_TEXT, MAX_STEPS));
        } else {
            for (std::size_t i = 0; i < steps->size(); ++i)
                check_step((*steps)[i], i, state, errors, warnings);
        }
    }
    // A branch must lead forward: if steps[1] branches to steps[1] or steps[0] it is backwards,
    // and to steps[3] it is fine. An id that failed its checks is not in ids, so naming it counts
    // as a missing step.
    for (const auto& branch : state.branches) {
        auto found = state.ids.find(branch.target);
        if (found == state.ids.end()) {
            errors.push_back(text::fill(BRANCH_MISSING_STEP_TEXT, branch.label,
                                        text::first_chars(branch.target, QUOTED_VALUE_CHARS)));
        } else if (found->second <= branch.index) {
            errors.push_back(text::fill(BRANCH_BACKWARDS_TEXT, branch.label, branch.target));
        }
    }

    // Each helper adds an error whenever it returns nullopt. With no errors, id, name and
    // description are therefore engaged, and limits and steps were accepted.
    if (errors.empty()) {
        program.schemaVersion = PIPELINE_SCHEMA_VERSION;
        program.id = std::move(*id);
        program.name = std::move(*name);
        program.description = std::move(*description);
        program.steps = std::move(state.steps);
        out.program = std::move(program);
    }
    return out;
}

}  // namespace

// A parse failure gives a single error, no warnings and no program; no size cap applies here.
PipelineValidation validate_pipeline_program(std::string_view document) {
    auto parsed = contract::parse_json_text(document);
    if (!parsed) return {{text::fill(INVALID_JSON_TEXT, parsed.error())}, {}, std::nullopt};
    return validate_parsed(*parsed);
}

// An empty file_name skips the extension test. YAML, other extensions, oversized or unparsable
// text, and JSON lacking a top-level "steps" each return "incompatible" with one error and no
// program.
PipelineSourceCheck check_pipeline_source_file(std::string_view source,
                                               std::string_view file_name) {
    auto incompatible = [](std::string_view error) {
        return PipelineSourceCheck{"incompatible", {std::string(error)}, {}, std::nullopt};
    };
    if (!file_name.empty()) {
        // The last dot decides and the extension is lowercased, so "a.tar.JSON" counts as JSON.
        std::size_t dot = file_name.rfind('.');
        // A name whose only dot leads it (".json") has no extension.
        std::string extension = dot == std::string_view::npos || dot == 0
                                    ? std::string()
                                    : text::unicode_lower(file_name.substr(dot + 1));
        if (extension == "yaml" || extension == "yml") return incompatible(YAML_SOURCE_TEXT);
        if (extension != "json") return incompatible(NOT_JSON_FILE_TEXT);
    }
    // The cap counts bytes and applies before parsing.
    if (source.size() > MAX_SOURCE_BYTES) return incompatible(SOURCE_TOO_LONG_TEXT);
    auto parsed = contract::parse_json_text(source);
    if (!parsed) return incompatible(text::fill(INVALID_JSON_TEXT, parsed.error()));
    if (!parsed->is_object() || !parsed->contains("steps")) return incompatible(NOT_A_PROGRAM_TEXT);

    auto validation = validate_parsed(*parsed);
    PipelineSourceCheck out;
    out.errors = std::move(validation.errors);
    out.warnings = std::move(validation.warnings);
    out.program = std::move(validation.program);
    // A valid program with ignored keys is "adaptable", and one without warnings is "compatible";
    // any error leaves no program and gives "incompatible".
    out.compatibility = !out.program           ? "incompatible"
                        : out.warnings.empty() ? "compatible"
                                               : "adaptable";
    return out;
}

std::string write_pipeline_program(const PipelineProgram& program) {
    std::string out = contract::to_indented_json(program);
    out.push_back('\n');
    return out;
}

}  // namespace velmo::pipelines
