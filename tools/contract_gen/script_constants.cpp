// The scripts' constants module and the declarations the page's command module shares with it.
#include "script_constants.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "contract/records/builder_records.hpp"
#include "contract/records/goal_records.hpp"
#include "contract/ts_types.hpp"
#include "parallel/commands.hpp"
#include "pipelines/commands.hpp"
#include "skills/commands.hpp"

namespace velmo::contract_gen {

namespace {

using velmo::contract::TsTypes;

// Declared here so that text_list, goal_constants and role_skills can call it above its definition
// further down. Both anonymous namespaces in this file are the same namespace, so the later
// definition completes this declaration.
std::string js_string(std::string_view text);

}  // namespace

// The members of a declaration body, split at the top-level "; ".
std::vector<std::string> members(std::string_view body) {
    // Pieces are collected raw first and trimmed in a second pass, so a separator followed by a
    // space still yields clean members.
    std::vector<std::string> out;
    // A single counter covers all three bracket kinds together, so only nesting depth matters and
    // not which bracket closes which.
    int depth = 0;
    std::string current;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '{' || c == '(' || c == '<') ++depth;
        if (c == '}' || c == ')' || c == '>') --depth;
        // Only a semicolon at depth zero ends a member. For "a: string; b: { x: number; y: number
        // }" this gives "a: string" and " b: { x: number; y: number }", and the inner semicolon
        // stays inside b.
        if (depth == 0 && c == ';') {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The last piece is pushed even when empty; the trimming loop below decides whether it
    // survives.
    out.push_back(current);
    std::vector<std::string> trimmed;
    for (auto& m : out) {
        const auto first = m.find_first_not_of(' ');
        // All-space or empty pieces are dropped. A trailing "; " adds no member, and an empty body
        // returns an empty vector.
        if (first == std::string::npos) continue;
        // Only spaces are trimmed from both ends. The length last - first + 1 keeps the final
        // non-space character.
        trimmed.push_back(m.substr(first, m.find_last_not_of(' ') - first + 1));
    }
    return trimmed;
}

namespace {

// `export const NAME = [...]` of texts, one a line: frozen for the scripts, `as const` for the
// page (the shape both formatters keep as written).
template <typename List>
std::string text_list(std::string_view name, const List& list, bool ts) {
    // The page's form is a plain array closed with `as const`; the scripts' form wraps the array
    // in Object.freeze.
    std::string out =
        "export const " + std::string(name) + (ts ? " = [\n" : " = Object.freeze([\n");
    // Each item goes on its own line with a two-space indent and a trailing comma, including the
    // last item.
    for (std::string_view item : list) out += "  " + js_string(item) + ",\n";
    return out + (ts ? "] as const;\n" : "]);\n");
}

}  // namespace

// The goal's statuses for the page and the scripts; the page also narrows by the other lists
// the goal's face reads.
std::string goal_constants(bool ts) {
    namespace c = velmo::contract;
    std::string out =
        "\n// A goal's statuses (\"idle\" is the notice that clears the goal, no status).\n" +
        text_list("GOAL_STATUSES", c::GOAL_STATUSES, ts);
    // In the scripts' form a JSDoc union is built from the statuses. For ["a", "b"] it reads {"a"
    // | "b"}, and the form then adds GOAL_RECORD_FIELDS.
    if (!ts) {
        std::string statuses;
        for (std::string_view status : c::GOAL_STATUSES) {
            // The separator is added only once statuses is non-empty, so the first literal has no
            // leading bar.
            statuses += (statuses.empty() ? "" : " | ") + js_string(status);
        }
        return out + "/** @typedef {" + statuses + "} GoalStatus */\n" +
               "\n// The goal extension's written order of a goal's fields; fields added later "
               "follow in the\n// order they were added.\n" +
               text_list("GOAL_RECORD_FIELDS", c::GOAL_RECORD_FIELDS, ts);
    }
    // The page derives GoalStatus from the array's element type. Only this form adds the four
    // further narrowing lists; the scripts' form returns before them.
    return out + "export type GoalStatus = (typeof GOAL_STATUSES)[number];\n" +
           "\n// The values the goal's other narrowed fields take.\n" +
           text_list("GOAL_VALIDATION_STATUSES", c::GOAL_VALIDATION_STATUSES, ts) +
           text_list("GOAL_BATCH_STATUSES", c::GOAL_BATCH_STATUSES, ts) +
           text_list("BUILDER_GATES", c::BUILDER_GATES, ts) +
           text_list("REVIEW_VERDICTS", c::REVIEW_VERDICTS, ts);
}

namespace {

// The skills each role's worker loads, by role id: the built-in pack's folder names.
std::string role_skills(bool ts) {
    namespace c = velmo::contract;
    std::string out =
        "\n// The skills each role's worker loads: folder names of the built-in pack.\n";
    // The scripts' JSDoc type names BuilderRoleId, which builder_constants(false) emits just
    // before this block.
    out += ts ? "export const BUILDER_ROLE_SKILLS = {\n"
              : "/** @type {Readonly<Record<BuilderRoleId, readonly string[]>>} */\n"
                "export const BUILDER_ROLE_SKILLS = Object.freeze({\n";
    for (const auto& role : c::BUILDER_ROLES) {
        std::string list;
        for (std::string_view skill : role.skills) {
            // Empty entries in role.skills are skipped, so they add neither a literal nor a
            // separator.
            if (!skill.empty()) list += (list.empty() ? "" : ", ") + js_string(skill);
        }
        // One line while it fits the formatters' width of 100, else one skill a line.
        std::string line = "  " + std::string(role.id) + ": [" + list + "],";
        // The measured width includes the two-space indent, the unquoted id key and the trailing
        // comma. A line of 101 characters is rewritten with one skill per line.
        if (line.size() > 100) {
            line = "  " + std::string(role.id) + ": [\n";
            for (std::string_view skill : role.skills) {
                // Empty entries are skipped here as well, so both layouts list the same skills.
                if (!skill.empty()) line += "    " + js_string(skill) + ",\n";
            }
            line += "  ],";
        }
        out += line + "\n";
    }
    return out + (ts ? "} as const;\n" : "});\n");
}

}  // namespace

// The Builder round's constants as one module's declarations: the notice prefixes, the goal
// limits and the roles. `ts` adds the TypeScript forms (`as const`) the page narrows with.
std::string builder_constants(bool ts) {
    namespace c = velmo::contract;
    const c::GoalLimits& l = c::GOAL_LIMITS;
    std::ostringstream out;
    // With ts the limits object ends as "{...} as const"; otherwise it reads
    // "Object.freeze({...})".
    const char* frozen_open = ts ? "" : "Object.freeze(";
    const char* frozen_close = ts ? " as const" : ")";
    out << "\n// The goal extension's notice prefixes: its goal state, a Builder round asked for, "
           "one\n"
           "// cancelled.\n"
           "export const GOAL_STATE_NOTICE = "
        << js_string(c::GOAL_STATE_NOTICE)
        << ";\nexport const PARALLEL_REQUEST_NOTICE = " << js_string(c::PARALLEL_REQUEST_NOTICE)
        << ";\nexport const PARALLEL_CANCEL_NOTICE = " << js_string(c::PARALLEL_CANCEL_NOTICE)
        << ";\n"
           "\n// What one goal may hold and spend.\n"
           "export const GOAL_LIMITS = "
        << frozen_open << "{\n  maxObjectiveChars: " << l.maxObjectiveChars
        << ",\n  maxEvidenceItems: " << l.maxEvidenceItems
        << ",\n  maxContinuations: " << l.maxContinuations
        << ",\n  maxGoalDelegations: " << l.maxGoalDelegations
        << ",\n  maxParallelTasks: " << l.maxParallelTasks
        << ",\n  maxParallelTasksPerGoal: " << l.maxParallelTasksPerGoal
        << ",\n  maxBuilderTasksPerGoal: " << l.maxBuilderTasksPerGoal
        << ",\n  maxBuilderRounds: " << l.maxBuilderRounds
        << ",\n  minGoalDurationSeconds: " << l.minGoalDurationSeconds
        << ",\n  maxGoalDurationSeconds: " << l.maxGoalDurationSeconds << ",\n}" << frozen_close
        << ";\n"
           "\n";
    // The page's form writes each role list out in full and returns early. The scripts' form below
    // instead derives its lists when the module loads.
    if (ts) {
        out << "// The Builder's roles in their order; those whose worker writes changes, the "
               "reviewers and\n// the discovery roles.\nexport const BUILDER_ROLES = [\n";
        for (const auto& role : c::BUILDER_ROLES) out << "  " << js_string(role.id) << ",\n";
        out << "] as const;\n";
        // The member pointer picks which flag filters roles, and table order is kept. If no role
        // has the flag, the result is "[] as const".
        const auto subset = [&](std::string_view name, bool c::BuilderRole::*flag) {
            out << "export const " << name << " = [";
            bool first = true;
            for (const auto& role : c::BUILDER_ROLES) {
                if (!(role.*flag)) continue;
                out << (first ? "" : ", ") << js_string(role.id);
                first = false;
            }
            out << "] as const;\n";
        };
        subset("BUILDER_CHANGES_ROLES", &c::BuilderRole::changes);
        subset("BUILDER_REVIEW_ROLES", &c::BuilderRole::review);
        subset("BUILDER_DISCOVERY_ROLES", &c::BuilderRole::discovery);
        out << role_skills(true);
        return out.str();
    }
    // The scripts' form: one table, its lists derived (a shape their formatter keeps as written).
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    out << "// The Builder's roles in their order: whether the worker writes changes, judges the "
           "writers'\n// candidate (a reviewer) or explores before anything is written "
           "(discovery).\nexport const BUILDER_ROLE_TABLE = Object.freeze({\n";
    // role.id goes in unquoted as an object key. Object.keys then returns the roles in this same
    // order, which rolesWith keeps.
    for (const auto& role : c::BUILDER_ROLES) {
        out << "  " << role.id << ": { changes: " << flag(role.changes)
            << ", review: " << flag(role.review) << ", discovery: " << flag(role.discovery)
            << " },\n";
    }
    // role_skills(false) is appended after the BuilderRoleId typedef that its JSDoc type refers
    // to.
    out << "});\n"
           "/** @typedef {keyof typeof BUILDER_ROLE_TABLE} BuilderRoleId */\n"
           "/** @typedef {\"changes\" | \"review\" | \"discovery\"} BuilderRoleFlag */\n"
           "\n"
           "export const BUILDER_ROLES = Object.freeze(\n"
           "  /** @type {BuilderRoleId[]} */ (Object.keys(BUILDER_ROLE_TABLE)),\n"
           ");\n"
           "/** @param {BuilderRoleFlag} flag */\n"
           "const rolesWith = (flag) =>\n"
           "  Object.freeze(BUILDER_ROLES.filter((role) => BUILDER_ROLE_TABLE[role][flag]));\n"
           "export const BUILDER_CHANGES_ROLES = rolesWith(\"changes\");\n"
           "export const BUILDER_REVIEW_ROLES = rolesWith(\"review\");\n"
           "export const BUILDER_DISCOVERY_ROLES = rolesWith(\"discovery\");\n"
        << role_skills(false);
    return out.str();
}

namespace {

// A JavaScript string literal of plain ASCII text (the constants below are such).
std::string js_string(std::string_view text) {
    // Only a double quote or a backslash is escaped; every other byte is copied as is. For
    // example, a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A regular-expression character class of letters, digits and `symbols`, the hyphen last so that
// it stands for itself.
std::string name_class(std::string_view symbols) {
    // For symbols "._-" this gives "[A-Za-z0-9._-]". The '.' and '_' are copied, the '-' is
    // skipped in the loop, and it is then appended last.
    std::string out = "[A-Za-z0-9";
    for (char c : symbols) {
        if (c == '-') continue;
        // These three characters would otherwise close the class, start an escape, or negate the
        // class, so each gets a backslash.
        if (c == ']' || c == '\\' || c == '^') out += '\\';
        out += c;
    }
    if (symbols.find('-') != std::string_view::npos) out += '-';
    return out + "]";
}

// For {"x", "y"} this returns Object.freeze(["x", "y"]); an empty list gives Object.freeze([]).
template <typename List>
std::string js_string_list(const List& list) {
    std::string out;
    for (std::string_view item : list) out += (out.empty() ? "" : ", ") + js_string(item);
    return "Object.freeze([" + out + "])";
}

// The Builder records as JSDoc types for the scripts (TypeScript reads the object forms).
std::string builder_typedefs() {
    // Each type_of call registers a record with TsTypes; declarations() then yields a name and a
    // body for each declaration to turn into a JSDoc typedef.
    TsTypes types;
    types.type_of<velmo::contract::BuilderBatchRequest>();
    types.type_of<velmo::contract::BuilderRoundQuery>();
    types.type_of<velmo::contract::BuilderJournal>();
    types.type_of<velmo::contract::BuilderReceipt>();
    std::ostringstream out;
    out << "\n// The Builder round's records.\n/**\n";
    for (const auto& [name, body] : types.declarations()) {
        out << " * @typedef {{";
        // The body is split into members so that each field sits on its own JSDoc line. "a:
        // string; b: number" becomes "{{ a: string," and then " *   b: number }}".
        const auto list = members(body);
        for (std::size_t i = 0; i < list.size(); ++i) {
            out << (i == 0 ? " " : ",\n *   ") << list[i];
        }
        out << " }} " << name << "\n";
    }
    out << " */\n";
    return out.str();
}

}  // namespace

std::string generate_limits() {
    namespace pipelines = velmo::pipelines;
    namespace skills = velmo::skills;
    std::ostringstream out;
    // The module's order is the header, pipeline limits, secret prefixes, the skill folder rule,
    // the Builder constants, the goal lists and the record typedefs.
    out << "// @ts-check\n"
           "// Generated by the build from the back end's constants (tools/contract_gen); do not "
           "edit.\n"
           "// Change the C++ constant and rebuild. Written beside the modules that import it.\n"
           "\n"
           "// The pipeline program format and limits of the program import.\n"
           "export const PIPELINE_SCHEMA_VERSION = "
        << pipelines::PIPELINE_SCHEMA_VERSION
        << ";\n"
           "export const PIPELINE_PROGRAM_LIMITS = Object.freeze({\n"
           "  maxSteps: "
        << pipelines::MAX_STEPS
        << ",\n  maxPromptTemplateChars: " << pipelines::MAX_PROMPT_TEMPLATE_CHARS
        << ",\n  maxNameChars: " << pipelines::MAX_NAME_CHARS
        << ",\n  maxDescriptionChars: " << pipelines::MAX_DESCRIPTION_CHARS
        << ",\n  maxSerializedChars: " << pipelines::MAX_SOURCE_BYTES
        << ",\n});\n"
           "\n"
           "// The key prefixes whose tokens are masked as secrets, in order.\n"
           "export const SECRET_KEY_PREFIXES = "
        << js_string_list(velmo::parallel::SECRET_KEY_PREFIXES)
        << ";\n"
           "\n"
           "// The skill folder-name rule.\n"
           "export const SKILL_FOLDER_NAME_PATTERN = /^"
        << name_class(skills::SKILL_FOLDER_NAME_SYMBOLS) << "{1,"
        << skills::MAX_SKILL_FOLDER_NAME_BYTES
        << "}$/;\n"
           "export const RESERVED_SKILL_FOLDER_NAMES = "
        << js_string_list(skills::RESERVED_SKILL_FOLDER_NAMES)
        << ";\n"
           "\n"
           "/**\n"
           " * Whether `name` is a skill folder name the back end accepts.\n"
           " * @param {unknown} name\n"
           " * @returns {name is string}\n"
           " */\n"
           "export function isSkillFolderName(name) {\n"
           "  return (\n"
           "    typeof name === \"string\" &&\n"
           "    SKILL_FOLDER_NAME_PATTERN.test(name) &&\n"
           "    !RESERVED_SKILL_FOLDER_NAMES.includes(name)\n"
           "  );\n"
           "}\n";
    // All three blocks use their scripts' forms (false), matching the @ts-check JavaScript header
    // above.
    out << builder_constants(false) << goal_constants(false) << builder_typedefs();
    return out.str();
}

namespace {

std::string read_file(const std::string& path) {
    // A missing or unreadable file reads as empty text. It therefore counts as differing unless
    // the generated text is itself empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The status only ever rises to 1, so one failing file does not stop the remaining files from
// being checked or written.
int write_generated(const std::vector<GeneratedFile>& files, bool check) {
    int status = 0;
    for (const auto& [path, text] : files) {
        // Identical content is left untouched, which keeps the file's time unchanged.
        if (read_file(path) == text) continue;
        if (check) {
            std::cerr << path
                      << " differs from the back end's rows and constants: rebuild (the build "
                         "regenerates it) and commit it\n";
            status = 1;
            // In check mode the loop moves on so that every differing file is reported, not only
            // the first.
            continue;
        }
        // The file is truncated so that old content longer than the new text does not remain.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed open or write leaves the stream failed, which is seen here as status 1.
        if (!out) status = 1;
    }
    return status;
}

}  // namespace velmo::contract_gen
