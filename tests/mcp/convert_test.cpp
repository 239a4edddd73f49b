// Converting other tools' server definitions: one row per rule, the entry written or the refusal.
#include <gtest/gtest.h>

#include "mcp/mcp.hpp"

namespace velmo::mcp {
namespace {

// One conversion case: the definition as JSON text, the expected transport, whether credentials
// are reported, and the expected result.
struct Row {
    const char* definition;
    // Empty: the conversion must refuse with `expected`.
    const char* transport;
    // Compared with `has_credentials` only when the conversion succeeds. Refusal rows leave it
    // false.
    bool credentials;
    // Entry texts list keys in sorted order, so "args" comes before "command" and "type" comes
    // before "url".
    std::string expected;  // the entry's compact JSON, or the refusal text
};

// These four follow the form "<label> precisa ser um objeto de texto" or "<label> contém um valor
// que não é texto" that read_string_map builds from a label. They are spelled out here because the
// converter passes its own labels.
const std::string HEADER_MAP_NOT_OBJECT = "Cabeçalhos HTTP precisa ser um objeto de texto";
const std::string HEADER_NOT_TEXT = "Cabeçalhos HTTP contém um valor que não é texto";
const std::string ENV_MAP_NOT_OBJECT = "Variáveis de ambiente precisa ser um objeto de texto";
const std::string ENV_NOT_TEXT = "Variáveis de ambiente contém um valor que não é texto";

const Row ROWS[] = {
    // Shape and transport.
    {R"("npx")", "", false, std::string(DEFINITION_NOT_OBJECT_TEXT)},
    {R"(["npx"])", "", false, std::string(DEFINITION_NOT_OBJECT_TEXT)},
    {R"({"command":" \t "})", "", false, std::string(NO_COMPATIBLE_TRANSPORT_TEXT)},
    {R"({"url":"HTTPS://h/mcp"})", "", false, std::string(NO_COMPATIBLE_TRANSPORT_TEXT)},
    {R"({"url":" https://h"})", "", false, std::string(NO_COMPATIBLE_TRANSPORT_TEXT)},
    {R"({"url":"ws://h","command":"srv"})", "stdio", false, R"({"command":"srv","type":"stdio"})"},
    {R"({"url":"https://h","command":"srv","args":[1],"cwd":5,"env":{"A":1}})", "http", true,
     R"({"type":"http","url":"https://h"})"},
    {R"({"url":"https://h","type":"SSE"})", "sse", false, R"({"type":"sse","url":"https://h"})"},
    {R"({"url":"http://h","type":"stdio"})", "http", false, R"({"type":"http","url":"http://h"})"},
    {R"({"url":"https://h","type":7})", "http", false, R"({"type":"http","url":"https://h"})"},
    {R"({"command":" srv ","disabled":true,"auth":false,"oauth":null})", "stdio", false,
     R"({"command":" srv ","type":"stdio"})"},
    {R"({"command":"srv","oauth":{}})", "stdio", true, R"({"command":"srv","type":"stdio"})"},
    {R"({"command":"srv","auth":""})", "stdio", true, R"({"command":"srv","type":"stdio"})"},
    // Time-outs and enabled, checked before the transport.
    {R"({"command":"c","startup_timeout_sec":30})", "stdio", false,
     R"({"command":"c","timeout":30000,"type":"stdio"})"},
    {R"({"command":"c","startup_timeout_sec":9007199254740})", "stdio", false,
     R"({"command":"c","timeout":9007199254740000,"type":"stdio"})"},
    {R"({"command":"c","startup_timeout_sec":9007199254741})", "", false,
     std::string(STARTUP_TIMEOUT_TOO_LARGE_TEXT)},
    {R"({"command":"c","startup_timeout_sec":1.5})", "", false,
     std::string(STARTUP_TIMEOUT_INVALID_TEXT)},
    {R"({"command":"c","startup_timeout_sec":-1})", "", false,
     std::string(STARTUP_TIMEOUT_INVALID_TEXT)},
    {R"({"command":"c","startup_timeout_sec":5e0})", "", false,
     std::string(STARTUP_TIMEOUT_INVALID_TEXT)},
    {R"({"command":"c","startup_timeout_sec":null})", "", false,
     std::string(STARTUP_TIMEOUT_INVALID_TEXT)},
    {R"({"startup_timeout_sec":"30"})", "", false, std::string(STARTUP_TIMEOUT_INVALID_TEXT)},
    {R"({"command":"c","startup_timeout_sec":10,"timeout":500})", "stdio", false,
     R"({"command":"c","timeout":10000,"type":"stdio"})"},
    {R"({"command":"c","startup_timeout_sec":10,"timeout":-5})", "", false,
     std::string(TIMEOUT_INVALID_TEXT)},
    {R"({"command":"c","timeout":5.0})", "", false, std::string(TIMEOUT_INVALID_TEXT)},
    {R"({"url":"https://h","timeout":0})", "http", false,
     R"({"timeout":0,"type":"http","url":"https://h"})"},
    {R"({"command":"c","enabled":"true"})", "", false, std::string(ENABLED_NOT_BOOLEAN_TEXT)},
    {R"({"enabled":null,"startup_timeout_sec":-1})", "", false,
     std::string(ENABLED_NOT_BOOLEAN_TEXT)},
    {R"({"command":"c","enabled":false})", "stdio", false,
     R"({"command":"c","enabled":false,"type":"stdio"})"},
    // Headers and the bearer reference.
    {R"({"url":"https://h","bearer_token_env_var":"  TOKEN_1 "})", "http", true,
     R"({"headers":{"Authorization":"Bearer ${TOKEN_1}"},"type":"http","url":"https://h"})"},
    {R"({"url":"https://h","bearer_token_env_var":"1TOKEN"})", "", false,
     std::string(BEARER_VARIABLE_INVALID_TEXT)},
    {R"({"url":"https://h","bearer_token_env_var":null})", "", false,
     std::string(BEARER_VARIABLE_INVALID_TEXT)},
    {R"({"url":"https://h","headers":{"authorization":"x","Authorization":"y"},"bearer_token_env_var":"T"})",
     "http", true,
     R"({"headers":{"Authorization":"Bearer ${T}","authorization":"x"},"type":"http","url":"https://h"})"},
    {R"({"url":"https://h","http_headers_env_var":null})", "", false,
     std::string(HEADERS_ENV_VAR_TEXT)},
    {R"({"command":"c","http_headers_env_var":{"X":"Y"},"headers":{"X":"a\nb"}})", "stdio", true,
     R"({"command":"c","type":"stdio"})"},
    {R"({"url":"https://h","http_headers":{"X-Key":"k"}})", "http", true,
     R"({"headers":{"X-Key":"k"},"type":"http","url":"https://h"})"},
    {R"({"url":"https://h","headers":{},"http_headers":{"X-Key":"k"}})", "http", true,
     R"({"type":"http","url":"https://h"})"},
    {R"({"url":"https://h","headers":null})", "", false, HEADER_MAP_NOT_OBJECT},
    {R"({"url":"https://h","http_headers":{"X":1}})", "", false, HEADER_NOT_TEXT},
    // Imported headers must not be able to add lines or break a request.
    {R"({"url":"https://h","headers":{"X":"a\r\nInjected: 1"}})", "", false,
     std::string(IMPORTED_HEADER_INVALID_TEXT)},
    {R"({"url":"https://h","headers":{"X":"a\nb"}})", "", false,
     std::string(IMPORTED_HEADER_INVALID_TEXT)},
    {R"({"url":"https://h","http_headers":{"X":"a\u0000b"}})", "", false,
     std::string(IMPORTED_HEADER_INVALID_TEXT)},
    {R"({"url":"https://h","headers":{"Bad Name":"v"}})", "", false,
     std::string(IMPORTED_HEADER_INVALID_TEXT)},
    {R"({"url":"https://h","headers":{"":"v"}})", "", false,
     std::string(IMPORTED_HEADER_INVALID_TEXT)},
    {R"({"url":"https://h","headers":{"X":"a\tb"},"http_headers_env_var":1})", "", false,
     std::string(HEADERS_ENV_VAR_TEXT)},
    // The standard-stream branch.
    {R"({"command":"c","args":[],"cwd":"","env":{}})", "stdio", true,
     R"({"args":[],"command":"c","cwd":"","type":"stdio"})"},
    {R"({"command":"c","args":["-y","x y"],"cwd":null,"env":{"lower-case.name":"v=1","B":"2"}})",
     "stdio", true,
     R"({"args":["-y","x y"],"command":"c","env":{"B":"2","lower-case.name":"v=1"},"type":"stdio"})"},
    {R"({"command":"c","args":[1]})", "", false, std::string(ARGS_INVALID_TEXT)},
    {R"({"command":"c","args":null})", "", false, std::string(ARGS_INVALID_TEXT)},
    {R"({"command":"c","args":"-y"})", "", false, std::string(ARGS_INVALID_TEXT)},
    {R"({"command":"c","cwd":{"toml":"1979-05-27"}})", "", false, std::string(CWD_INVALID_TEXT)},
    {R"({"command":"c","env":{"A":1}})", "", false, ENV_NOT_TEXT},
    {R"({"command":"c","env":null})", "", false, ENV_MAP_NOT_OBJECT},
    {R"({"command":"c","env":[{"A":"1"}]})", "", false, ENV_MAP_NOT_OBJECT},
    // Imported variables must stay NAME=value entries a child can be given.
    {R"({"command":"c","env":{"A=B":"x"}})", "", false, std::string(IMPORTED_ENV_INVALID_TEXT)},
    {R"({"command":"c","env":{"":"x"}})", "", false, std::string(IMPORTED_ENV_INVALID_TEXT)},
    {R"({"command":"c","env":{"A\u0000":"x"}})", "", false, std::string(IMPORTED_ENV_INVALID_TEXT)},
    {R"({"command":"c","env":{"A":"x\u0000y"}})", "", false,
     std::string(IMPORTED_ENV_INVALID_TEXT)},
    {R"({"command":"c","env":{"A":"line\nnext"}})", "stdio", true,
     R"({"command":"c","env":{"A":"line\nnext"},"type":"stdio"})"},
};

// Each row is converted on its own, so one row's result cannot change another's.
TEST(McpConvert, EachRuleGivesItsEntryOrItsRefusal) {
    for (const Row& row : ROWS) {
        // Failures inside the loop name the definition that produced them.
        SCOPED_TRACE(row.definition);
        auto definition = contract::parse_json_text(row.definition);
        // Every row's definition must itself be valid JSON, so a failure here is in the row and
        // not in the converter.
        ASSERT_TRUE(definition) << definition.error();
        auto converted = convert_external_mcp_server(*definition);
        // An empty transport marks a refusal. If the conversion wrongly succeeds, the produced
        // entry is printed.
        if (std::string_view(row.transport).empty()) {
            ASSERT_FALSE(converted) << contract::to_compact(converted->entry);
            // The refusal order seen in the rows: `enabled` is checked before
            // `startup_timeout_sec`, which is why {"enabled":null,"startup_timeout_sec":-1}
            // reports the boolean text. `timeout` is still validated even when
            // `startup_timeout_sec` replaces it.
            EXPECT_EQ(converted.error(), row.expected);
            continue;
        }
        ASSERT_TRUE(converted) << converted.error();
        // "stdio" when a non-blank command is used, "http" or "sse" for a usable URL.
        EXPECT_EQ(converted->transport, row.transport);
        // Credentials are reported for env, headers, http_headers, a bearer variable, an object
        // `oauth` or a non-false `auth`, even when the chosen branch drops those fields. `auth`
        // false and `oauth` null do not count.
        EXPECT_EQ(converted->has_credentials, row.credentials);
        // startup_timeout_sec is seconds and becomes `timeout` in milliseconds: 30 gives 30000.
        // 9007199254740 is accepted as 9007199254740000 and 9007199254741 is refused, so the limit
        // lies between them. A bearer variable is trimmed and written as "Bearer ${NAME}" into
        // "Authorization", replacing that exact key but not "authorization". `headers`, even
        // empty, wins over `http_headers`. Empty args and cwd are kept, while empty env and null
        // cwd are dropped.
        EXPECT_EQ(contract::to_compact(converted->entry), row.expected);
    }
}

}  // namespace
}  // namespace velmo::mcp
