// Taking over servers from another tool's JSON or TOML file: reading the file, finding its server
// table, listing the candidates against the target, and adding the chosen ones in one write.
#include <fcntl.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sstream>

#include "lib/path_helpers.hpp"
#include "mcp/mcp.hpp"
#include "platform/errors.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {

namespace fs = std::filesystem;

namespace {

bool is_toml_name(const fs::path& file) {
    std::string extension = file.filename().extension().string();
    // Only a five-byte extension can equal ".toml"; the ASCII lower-casing then lets
    // "servers.TOML" match while "servers.tml" does not.
    if (extension.size() != 5) return false;
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == ".toml";
}

// A date or time keeps its TOML text inside an object, so the conversion never takes it for a
// text or a number.
template <class T>
Value toml_text_object(const T& value) {
    std::ostringstream out;
    out << value;
    Value object = Value::object();
    object["toml"] = out.str();
    return object;
}

// Recursive mapping of a toml++ node to a Value: tables and arrays are rebuilt entry by entry in
// the order toml++ iterates them.
Value toml_to_json(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: {
            Value object = Value::object();
            for (const auto& [key, value] : *node.as_table())
                object[std::string(key.str())] = toml_to_json(value);
            return object;
        }
        case toml::node_type::array: {
            Value array = Value::array();
            for (const auto& value : *node.as_array()) array.push_back(toml_to_json(value));
            return array;
        }
        case toml::node_type::string:
            return node.as_string()->get();
        case toml::node_type::integer: {
            std::int64_t number = node.as_integer()->get();
            // A non-negative integer is stored unsigned and a negative one signed, e.g. 5 as
            // unsigned 5 and -3 as signed -3.
            if (number >= 0) return static_cast<std::uint64_t>(number);
            return number;
        }
        case toml::node_type::floating_point: {
            double number = node.as_floating_point()->get();
            // NaN and infinities have no JSON form, so they become null.
            if (!std::isfinite(number)) return nullptr;
            return number;
        }
        case toml::node_type::boolean:
            return node.as_boolean()->get();
        case toml::node_type::date:
            return toml_text_object(*node.as_date());
        case toml::node_type::time:
            return toml_text_object(*node.as_time());
        case toml::node_type::date_time:
            return toml_text_object(*node.as_date_time());
        // none, and any node type not listed, falls to null below.
        case toml::node_type::none:
            break;
    }
    return nullptr;
}

Result<Value> parse_toml(std::string_view bytes) {
    try {
        // toml::parse is used in its throwing form here; the catch turns a parse_error into
        // SOURCE_INVALID_TOML_TEXT with toml++'s description and the start line and column.
        toml::table document = toml::parse(bytes);
        return toml_to_json(document);
    } catch (const toml::parse_error& error) {
        return std::unexpected(text::fill(SOURCE_INVALID_TOML_TEXT, error.description(),
                                          error.source().begin.line, error.source().begin.column));
    }
}

Result<fs::path> canonical_source(const std::string& source,
                                  const platform::Environment& environment,
                                  std::string_view failure_text) {
    // The text goes through expand_user_path with the given environment before canonical_path; a
    // failure of the latter is wrapped in failure_text.
    auto canonical = platform::canonical_path(expand_user_path(source, environment));
    if (!canonical) return std::unexpected(text::fill(failure_text, canonical.error()));
    return std::move(*canonical);
}

// The server names of the target, read without its lock folder; a target that cannot be
// stat'ed has none.
Result<std::set<std::string>> target_server_names(const fs::path& file) {
    std::set<std::string> names;
    // Any stat failure counts as a target with no names, as read_mcp_config_at treats it as a new
    // document.
    if (!platform::status_at(AT_FDCWD, file.native(), true)) return names;
    auto read = platform::read_regular_file_at(AT_FDCWD, file.native(), MAX_MCP_CONFIG_BYTES, true);
    if (!read) return std::unexpected(text::fill(TARGET_READ_TEXT, read.error().text));
    if (read->truncated)
        return std::unexpected(text::fill(TARGET_READ_TEXT, platform::detail::errno_text(EFBIG)));
    auto parsed = contract::parse_json_text(read->bytes);
    // Unlike read_mcp_config_at there is no UTF-8 check, and the parser's own text is shown
    // instead of a line and column.
    if (!parsed) return std::unexpected(text::fill(TARGET_INVALID_JSON_TEXT, parsed.error()));
    // A top level that is not an object is folded into the missing-table case, giving
    // TARGET_NO_SERVERS_TEXT.
    auto servers = parsed->is_object() ? parsed->find("mcpServers") : parsed->end();
    if (servers == parsed->end() || !servers->is_object())
        return std::unexpected(std::string(TARGET_NO_SERVERS_TEXT));
    for (const auto& [name, entry] : servers->items()) names.insert(name);
    return names;
}

// The names written more than once in the server table of a JSON source, the table chosen as
// detect_external_mcp_servers chooses it (of a repeated table, the last): the parse keeps only
// the last definition of such a name. Only called on bytes that parsed.
std::set<std::string> repeated_json_server_names(std::string_view bytes) {
    std::set<std::string> repeated;
    contract::JsonReader top(bytes);
    // The raw bytes are scanned again because the parsed Value has already kept only the last of
    // each repeated key.
    if (!top.begin_object("an object")) return repeated;
    std::optional<std::string_view> claude;
    std::optional<std::string_view> codex;
    for (;;) {
        auto key = top.next_key();
        if (!key || !*key) break;
        auto value = top.skip_checked();
        if (!value) return repeated;
        // A later repeat of a top-level key replaces the earlier view, matching the parse;
        // mcpServers is recorded whatever its value, since detection picks it even when null.
        if (**key == "mcpServers") claude = *value;
        if (**key == "mcp_servers") codex = *value;
    }
    // With both keys present, mcpServers wins, as in detect_external_mcp_servers.
    const std::optional<std::string_view> table = claude ? claude : codex;
    if (!table) return repeated;
    contract::JsonReader servers(*table);
    // A table that is not an object, null for instance, gives no repeated names; detection refuses
    // such a table anyway.
    if (!servers.begin_object("an object")) return repeated;
    std::set<std::string> seen;
    for (;;) {
        auto key = servers.next_key();
        if (!key || !*key) break;
        // Keys a, b, a give {a}; a third a adds nothing new.
        if (!seen.insert(**key).second) repeated.insert(**key);
        // Scanning stops at a value that cannot be skipped, keeping the repeats found so far.
        if (!servers.skip()) break;
    }
    return repeated;
}

// A source file read whole, with the server names it gives more than once.
struct ExternalSource {
    Value top_level;
    std::set<std::string> repeated_names;
};

Result<ExternalSource> read_external_source(const fs::path& canonical_file) {
    const std::string& path = canonical_file.native();
    auto too_large = [] { return std::unexpected(std::string(SOURCE_TOO_LARGE_TEXT)); };
    auto not_regular = [] { return std::unexpected(std::string(SOURCE_NOT_REGULAR_TEXT)); };
    auto status = platform::status_at(AT_FDCWD, path, true);
    if (!status) return std::unexpected(text::fill(SOURCE_METADATA_TEXT, status.error().text));
    if (status->kind == platform::FileKind::FOLDER)
        return std::unexpected(std::string(SOURCE_IS_FOLDER_TEXT));
    if (status->kind != platform::FileKind::FILE) return not_regular();
    // The stat size refuses a large file before opening; the bounded read below catches one that
    // grew in between.
    if (status->size > EXTERNAL_MCP_FILE_MAX_BYTES) return too_large();
    // Judged again on the descriptor: the entry may have been swapped for a FIFO meanwhile.
    auto opened = platform::open_regular_file_at(AT_FDCWD, path, true);
    // An error code of 0 marks the opened entry as not a regular file; a real errno goes to
    // SOURCE_READ_TEXT.
    if (!opened && opened.error().code == 0) return not_regular();
    if (!opened) return std::unexpected(text::fill(SOURCE_READ_TEXT, opened.error().text));
    auto read = platform::read_fd_bounded(opened->fd.get(), EXTERNAL_MCP_FILE_MAX_BYTES);
    if (!read) return std::unexpected(text::fill(SOURCE_READ_TEXT, read.error()));
    // truncated means the file held more than EXTERNAL_MCP_FILE_MAX_BYTES bytes.
    if (read->truncated) return too_large();

    // TOML refuses a key defined twice itself; JSON keeps the last, so repeats are looked for.
    ExternalSource source;
    Result<Value> parsed;
    // Any other name, including .json or no extension at all, is parsed as JSON.
    if (is_toml_name(canonical_file)) {
        parsed = parse_toml(read->bytes);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
    } else {
        parsed = contract::parse_json_text(read->bytes);
        if (!parsed) return std::unexpected(text::fill(SOURCE_INVALID_JSON_TEXT, parsed.error()));
        // Called only after a successful parse, as repeated_json_server_names requires.
        source.repeated_names = repeated_json_server_names(read->bytes);
    }
    // Both formats must give an object at the top level.
    if (!parsed->is_object()) return std::unexpected(std::string(SOURCE_NOT_OBJECT_TEXT));
    source.top_level = std::move(*parsed);
    return source;
}

}  // namespace

Result<Value> read_external_mcp_file(const fs::path& canonical_file) {
    auto source = read_external_source(canonical_file);
    if (!source) return std::unexpected(std::move(source.error()));
    // The repeated names are dropped here; preview and import call read_external_source directly
    // to keep them.
    return std::move(source->top_level);
}

Result<const Value*> detect_external_mcp_servers(const Value& top_level) {
    auto servers = top_level.find("mcpServers");
    // mcp_servers is looked at only when mcpServers is absent, so a null or non-object mcpServers
    // fails even when mcp_servers is a valid table.
    if (servers == top_level.end()) servers = top_level.find("mcp_servers");
    if (servers == top_level.end() || !servers->is_object())
        return std::unexpected(std::string(SOURCE_NO_SERVERS_TEXT));
    return &*servers;
}

ExternalMcpCandidate build_external_mcp_candidate(const std::string& name, const Value& definition,
                                                  const std::set<std::string>& target_names) {
    ExternalMcpCandidate candidate;
    candidate.name = name;
    // Byte for byte: "Github" and "github" are different names here.
    candidate.alreadyExists = target_names.contains(name);
    auto converted = convert_external_mcp_server(definition);
    if (converted) {
        candidate.transport = converted->transport;
        candidate.hasCredentials = converted->has_credentials;
        candidate.compatible = true;
    } else {
        candidate.transport = std::string(contract::MCP_TRANSPORT_INCOMPATIBLE);
        // When conversion fails, credentials are judged on the raw definition instead.
        candidate.hasCredentials = definition_has_credentials(definition);
        candidate.warning = std::move(converted.error());
    }
    return candidate;
}

namespace {

// Why the import would refuse a source server by its name alone: the name rule, or a name the
// file gives more than once (only its last definition would be read).
std::optional<std::string> import_refusal(const std::string& name,
                                          const std::set<std::string>& repeated_names) {
    // The name rule is checked first, so a name that both breaks it and repeats reports
    // INVALID_NAME_TEXT.
    if (auto valid = validate_mcp_server_name(name); !valid) return std::move(valid.error());
    if (repeated_names.contains(name)) return std::string(SOURCE_NAME_REPEATED_TEXT);
    return std::nullopt;
}

}  // namespace

Result<ExternalMcpPreview> preview_external_mcp(const ruvo::RuvoSystem& system,
                                                const ExternalMcpPreviewRequest& request) {
    // The source is resolved before the target, so a bad source path is reported even when the
    // scope is also wrong.
    auto source = canonical_source(request.sourcePath, system.env, PREVIEW_SOURCE_PATH_TEXT);
    if (!source) return std::unexpected(std::move(source.error()));
    auto target =
        mcp_config_path_for_scope(system, request.binary, request.scope, request.projectPath);
    if (!target) return std::unexpected(std::move(target.error()));
    auto document = read_external_source(*source);
    if (!document) return std::unexpected(std::move(document.error()));
    auto servers = detect_external_mcp_servers(document->top_level);
    if (!servers) return std::unexpected(std::move(servers.error()));
    // The names come from an unlocked read and may be stale by import time; the import checks
    // again under the lock.
    auto target_names = target_server_names(target->file);
    if (!target_names) return std::unexpected(std::move(target_names.error()));

    ExternalMcpPreview preview;
    preview.sourcePath = display_path(*source);
    preview.targetPath = config_path_text(target->file);
    for (const auto& [name, definition] : (*servers)->items()) {
        ExternalMcpCandidate candidate =
            build_external_mcp_candidate(name, definition, *target_names);
        // What the import would refuse is listed as refused, with the import's reason.
        std::optional<std::string> refusal = import_refusal(name, document->repeated_names);
        // A refusal overrides the conversion's outcome, while alreadyExists and hasCredentials
        // stay as computed.
        if (refusal) {
            candidate.transport = std::string(contract::MCP_TRANSPORT_INCOMPATIBLE);
            candidate.compatible = false;
            candidate.warning = std::move(refusal);
        }
        preview.candidates.push_back(std::move(candidate));
    }
    // stable_sort keeps the source's iteration order among names equal ignoring case, such as "A"
    // and "a".
    std::stable_sort(preview.candidates.begin(), preview.candidates.end(),
                     [](const ExternalMcpCandidate& left, const ExternalMcpCandidate& right) {
                         return compare_names_case_insensitive(left.name, right.name);
                     });
    return preview;
}

Result<ExternalMcpImportResult> import_external_mcp(const ruvo::RuvoSystem& system,
                                                    const ExternalMcpImportRequest& request,
                                                    const LockPause& pause) {
    // Checked before any file is touched, so an empty selection never reads the source or the
    // target.
    if (request.names.empty()) return std::unexpected(std::string(NAMES_REQUIRED_TEXT));
    auto source = canonical_source(request.sourcePath, system.env, IMPORT_SOURCE_PATH_TEXT);
    if (!source) return std::unexpected(std::move(source.error()));
    // The source is read again rather than trusting an earlier preview, so a server removed since
    // is reported by name below.
    auto document = read_external_source(*source);
    if (!document) return std::unexpected(std::move(document.error()));
    auto found = detect_external_mcp_servers(document->top_level);
    if (!found) return std::unexpected(std::move(found.error()));
    // Points into document->top_level, which lives until the function returns and so outlasts the
    // edit callback.
    const Value& servers = **found;
    auto target =
        mcp_config_path_for_scope(system, request.binary, request.scope, request.projectPath);
    if (!target) return std::unexpected(std::move(target.error()));

    ExternalMcpImportResult result;
    // The callback runs under the lock folder against the freshly read target table.
    auto updated = update_mcp_config(*target, pause, [&](Value& table) -> Result<void> {
        for (const std::string& name : request.names) {
            // Names are handled in request order, and the first refusal aborts the whole edit
            // before anything is written.
            if (auto valid = validate_mcp_server_name(name); !valid)
                return std::unexpected(std::move(valid.error()));
            // A name already in the table is skipped before the source is consulted, so ["a", "a"]
            // imports a once and then skips it.
            if (table.contains(name)) {
                result.skipped.push_back(name);
                continue;
            }
            auto definition = servers.find(name);
            if (definition == servers.end())
                return std::unexpected(text::fill(SOURCE_SERVER_GONE_TEXT, name));
            if (document->repeated_names.contains(name))
                return std::unexpected(
                    text::fill(SERVER_REFUSED_TEXT, name, SOURCE_NAME_REPEATED_TEXT));
            auto converted = convert_external_mcp_server(*definition);
            if (!converted)
                return std::unexpected(text::fill(SERVER_REFUSED_TEXT, name, converted.error()));
            // Each accepted entry changes only the table in memory; the file changes only when the
            // whole loop succeeds.
            table[name] = std::move(converted->entry);
            result.imported.push_back(name);
        }
        return {};
    });
    // On failure the partly filled result is dropped and only the error text is returned.
    if (!updated) return std::unexpected(std::move(updated.error()));
    result.configPath = config_path_text(target->file);
    return result;
}

}  // namespace velmo::mcp
