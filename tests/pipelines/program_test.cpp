// The program format: every validation message with its class, in the order the rules give,
// the source check of picked files, and the exact bytes of program.json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipelines/pipelines.hpp"

namespace velmo::pipelines {
namespace {

using Texts = std::vector<std::string>;

// Limits that pass every range the cases below probe: maxCycles is at least 1, maxDurationSeconds
// is between 60 and 7200, and maxDelegations is between 0 and 2.
const std::string LIMITS = R"({"maxCycles":3,"maxDurationSeconds":600,"maxDelegations":1})";
// A single step whose template uses only `objective`, an allowed variable, so the default document
// produces no message at all.
const std::string STEPS = R"([{"id":"a","promptTemplate":"Faça {{objective}}"}])";

// A valid program with `limits`, `steps` and extra members (a leading comma included) swapped in.
std::string doc(const std::string& limits = LIMITS, const std::string& steps = STEPS,
                const std::string& extra = "") {
    // `extra` is spliced in just before the closing brace, so it must carry its own leading comma,
    // as in `,"schemaVersion":1`; the repeated-key case uses this to add a second `id` after the
    // first one.
    return R"({"id":"fix-bug","name":"Corrigir","description":"d","limits":)" + limits +
           R"(,"steps":)" + steps + extra + "}";
}
// Shorthand used by the step-level cases, which keep the default limits so that only step messages
// show up.
std::string steps_doc(const std::string& steps) {
    return doc(LIMITS, steps);
}

// `errors` and `warnings` are whole expected vectors, so both the text and the order of every
// message are checked.
struct Case {
    const char* what;
    std::string document;
    Texts errors;
    Texts warnings;
};

// GoogleTest calls this to print the parameter when a case fails, so the report shows the short
// label rather than the full document, which can run to thousands of characters.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class Messages : public ::testing::TestWithParam<Case> {};

// A program is produced exactly when the error list is empty; warnings alone never block it, as
// the unknown-key cases show.
TEST_P(Messages, ComeInTheirOrderAndClass) {
    const Case& c = GetParam();
    auto validation = validate_pipeline_program(c.document);
    EXPECT_EQ(validation.errors, c.errors);
    EXPECT_EQ(validation.warnings, c.warnings);
    EXPECT_EQ(validation.program.has_value(), c.errors.empty());
}

// Appended to every unknown-variable error. In the placeholder case, `{{ stepId }}` is accepted
// with its inner spaces, while `{{1x}}`, `{{}}`, `{{a-b}}`, `{{{x}}}` and an unclosed `{{` raise
// nothing. Names are case-sensitive, so `{{Objective}}` fails. Each occurrence is reported
// separately, so `foo` written twice gives two errors.
const std::string TEMPLATE_VARIABLES =
    " (permitidas: objective, programName, stepId, previousStepId, previousOutcome)";
// Tail of the warning given to `run` and, in the source check, to `hooks`. Such keys are reported
// as executable rather than unknown, but they still take their place in the same byte-ordered list
// as the other top-level keys.
const std::string EXECUTABLE_TAIL =
    " ignorado: importar um programa nunca executa comandos, hooks ou tarefas";
// Branch checks run in two passes. The shape errors of every step (missing branchTo, wrong type,
// onFailure not an object) come first. Target errors follow: a branch to the step itself or to an
// earlier step is refused as a cycle, and an unknown id is reported as nonexistent.
const std::string CYCLE_TAIL = " criaria um ciclo; repetição é papel do goal de cada step)";

// Ordering seen in these cases: top-level missing-field errors come before type errors, while a
// step's type error comes before its missing-field error. Unknown keys are warned in byte order,
// so `Zed` comes before `alpha`, top-level keys before `limits.` and then `steps[...]`. When any
// limit is missing, no range is checked: 99 cycles and 1 second pass silently. Integers written as
// 6.0 or 6e0, or as large as 2^63, count as non-integers. A bad schemaVersion is echoed as
// written, with quotes for text. onSuccess.end must be the literal true.
INSTANTIATE_TEST_SUITE_P(
    Documents, Messages,
    ::testing::Values(
        Case{"valid", doc(), {}, {}},
        Case{"missing id",
             R"({"name":"n","description":"","limits":)" + LIMITS + R"(,"steps":)" + STEPS + "}",
             {"campo obrigatório `id` ausente", "id precisa ser texto"},
             {}},
        Case{"only an id",
             R"({"id":"x"})",
             {"campo obrigatório `name` ausente", "campo obrigatório `description` ausente",
              "campo obrigatório `limits` ausente", "campo obrigatório `steps` ausente",
              "name precisa ser texto"},
             {}},
        Case{"first step without id",
             steps_doc(R"([{"promptTemplate":"x"}])"),
             {"steps[0].id precisa ser texto", "campo obrigatório `steps[0].id` ausente"},
             {}},
        Case{"step id of another kind",
             steps_doc(R"([{"id":7,"promptTemplate":"x"}])"),
             {"steps[0].id precisa ser texto"},
             {}},
        Case{"schemaVersion 1.0",
             doc(LIMITS, STEPS, R"(,"schemaVersion":1.0)"),
             {"schemaVersion 1.0 não suportado (esperado 1)"},
             {}},
        Case{"schemaVersion as text",
             doc(LIMITS, STEPS, R"(,"schemaVersion":"1")"),
             {"schemaVersion \"1\" não suportado (esperado 1)"},
             {}},
        Case{"schemaVersion 1", doc(LIMITS, STEPS, R"(,"schemaVersion":1)"), {}, {}},
        Case{"maxCycles 6.0",
             doc(R"({"maxCycles":6.0,"maxDurationSeconds":600,"maxDelegations":1})"),
             {"limits.maxCycles precisa ser um número inteiro"},
             {}},
        Case{"maxCycles 6e0",
             doc(R"({"maxCycles":6e0,"maxDurationSeconds":600,"maxDelegations":1})"),
             {"limits.maxCycles precisa ser um número inteiro"},
             {}},
        Case{"maxCycles 0",
             doc(R"({"maxCycles":0,"maxDurationSeconds":600,"maxDelegations":1})"),
             {"limits.maxCycles precisa ser no mínimo 1"},
             {}},
        Case{"maxDurationSeconds 7201",
             doc(R"({"maxCycles":8,"maxDurationSeconds":7201,"maxDelegations":1})"),
             {"limits.maxDurationSeconds (7201) excede o teto do Goal Engine (7200)"},
             {}},
        Case{"maxDelegations -1",
             doc(R"({"maxCycles":1,"maxDurationSeconds":60,"maxDelegations":-1})"),
             {"limits.maxDelegations precisa ser no mínimo 0"},
             {}},
        Case{"maxDelegations 2^63",
             doc(R"({"maxCycles":1,"maxDurationSeconds":60,"maxDelegations":9223372036854775808})"),
             {"limits.maxDelegations precisa ser um número inteiro"},
             {}},
        Case{"every limit wrong",
             doc(R"({"maxCycles":"3","maxDurationSeconds":59,"maxDelegations":3})"),
             {"limits.maxCycles precisa ser um número inteiro",
              "limits.maxDurationSeconds precisa ser no mínimo 60",
              "limits.maxDelegations (3) excede o teto do Goal Engine (2)"},
             {}},
        Case{"a limit missing: no ranges examined",
             doc(R"({"maxCycles":99,"maxDurationSeconds":1})"),
             {"campo obrigatório `limits.maxDelegations` ausente"},
             {}},
        Case{"limits not an object", doc("[]"), {"limits precisa ser um objeto"}, {}},
        Case{"unknown keys in byte order",
             doc(R"({"maxCycles":3,"maxDurationSeconds":600,"maxDelegations":1,"x":1})",
                 R"([{"id":"a","promptTemplate":"p","validators":["npm test"]}])",
                 R"(,"zeta":1,"run":"rm -rf /","alpha":2,"Zed":0)"),
             {},
             {"campo desconhecido `Zed` ignorado", "campo desconhecido `alpha` ignorado",
              "campo executável `run`" + EXECUTABLE_TAIL, "campo desconhecido `zeta` ignorado",
              "campo desconhecido `limits.x` ignorado",
              "campo desconhecido `steps[0].validators` ignorado"}},
        Case{"name of 200 characters with blanks",
             R"({"id":"p","name":"  )" + std::string(100, 'n') +
                 [] {
                     // Builds 100 "é" characters, each two bytes in UTF-8. With the 100 "n" this
                     // gives 200 characters in 300 bytes, so passing shows the 200 limit counts
                     // characters. The leading spaces and the trailing tab and U+2028 are trimmed
                     // before counting.
                     std::string s;
                     for (int i = 0; i < 100; ++i) s += "é";
                     return s;
                 }() +
                 R"(\t \u2028","description":"","limits":)" + LIMITS + R"(,"steps":)" + STEPS + "}",
             {},
             {}},
        Case{"name of 201 characters",
             R"({"id":"p","name":")" + std::string(201, 'n') + R"(","description":"","limits":)" +
                 LIMITS + R"(,"steps":)" + STEPS + "}",
             {"name excede 200 caracteres"},
             {}},
        Case{"blank name and long description",
             R"({"id":"p","name":" \u2003 ","description":")" + std::string(2001, 'd') +
                 R"(","limits":)" + LIMITS + R"(,"steps":)" + STEPS + "}",
             {"name não pode ser vazio", "description excede 2000 caracteres"},
             {}},
        Case{
            "duplicate step id",
            steps_doc(
                R"([{"id":"a","promptTemplate":"p"},{"id":"b","promptTemplate":"p"},{"id":"a","promptTemplate":"p"}])"),
            {"steps[2].id “a” duplicado (já usado em steps[0])"},
            {}},
        Case{"steps not a list", doc(LIMITS, "{}"), {"steps precisa ser uma lista"}, {}},
        Case{"no steps", doc(LIMITS, "[]"), {"steps precisa ter ao menos um step"}, {}},
        Case{"51 steps",
             doc(LIMITS,
                 [] {
                     // Builds 51 steps with the distinct valid ids s0 to s50, so the only rule
                     // that fires is the count, one over the 50-step maximum.
                     std::string s = "[";
                     for (int i = 0; i < 51; ++i)
                         s += (i ? "," : "") + std::string(R"({"id":"s)") + std::to_string(i) +
                              R"(","promptTemplate":"p"})";
                     return s + "]";
                 }()),
             {"steps excede o máximo de 50 steps"},
             {}},
        Case{"a step not an object",
             steps_doc(R"([{"id":"a","promptTemplate":"p"},"b"])"),
             {"steps[1] precisa ser um objeto"},
             {}},
        Case{"templates",
             steps_doc(
                 R"([{"id":"a"},{"id":"b","promptTemplate":3},{"id":"c","promptTemplate":" \n "},)"
                 R"({"id":"d","promptTemplate":")" +
                 std::string(8001, 'x') + R"("}])"),
             {"campo obrigatório `steps[0].promptTemplate` ausente",
              "steps[1].promptTemplate precisa ser texto",
              "steps[2].promptTemplate não pode ser vazio",
              "steps[3].promptTemplate excede 8000 caracteres"},
             {}},
        Case{
            "placeholders",
            steps_doc(
                R"([{"id":"a","promptTemplate":"Reproduza {{objective}} em {{ stepId }} {{1x}} {{}} {{a-b}} {{{x}}} {{"},)"
                R"({"id":"b","promptTemplate":"{{Objective}}"},)"
                R"({"id":"c","promptTemplate":"{{foo}} e {{ foo }}"}])"),
            {"steps[1].promptTemplate usa a variável desconhecida {{Objective}}" +
                 TEMPLATE_VARIABLES,
             "steps[2].promptTemplate usa a variável desconhecida {{foo}}" + TEMPLATE_VARIABLES,
             "steps[2].promptTemplate usa a variável desconhecida {{foo}}" + TEMPLATE_VARIABLES},
            {}},
        Case{
            "branches",
            steps_doc(
                R"([{"id":"a","promptTemplate":"p","onFailure":{"branchTo":"a"}},)"
                R"({"id":"b","promptTemplate":"p","onFailure":{"branchTo":"a","why":1}},)"
                R"({"id":"c","promptTemplate":"p","onFailure":{"branchTo":"nowhere"}},)"
                R"({"id":"d","promptTemplate":"p","onFailure":{}},)"
                R"({"id":"e","promptTemplate":"p","onFailure":{"branchTo":5}},)"
                R"({"id":"f","promptTemplate":"p","onFailure":"g"},{"id":"g","promptTemplate":"p"}])"),
            {"campo obrigatório `steps[3].onFailure.branchTo` ausente",
             "steps[4].onFailure.branchTo precisa ser texto",
             "steps[5].onFailure precisa ser um objeto",
             "steps[0].onFailure.branchTo precisa apontar para um step posterior (“a”" + CYCLE_TAIL,
             "steps[1].onFailure.branchTo precisa apontar para um step posterior (“a”" + CYCLE_TAIL,
             "steps[2].onFailure.branchTo aponta para o step inexistente “nowhere”"},
            {"campo desconhecido `steps[1].onFailure.why` ignorado"}},
        Case{"onSuccess",
             steps_doc(R"([{"id":"a","promptTemplate":"p","onSuccess":{"end":false}},)"
                       R"({"id":"b","promptTemplate":"p","onSuccess":{}},)"
                       R"({"id":"c","promptTemplate":"p","onSuccess":{"end":true,"x":1}},)"
                       R"({"id":"d","promptTemplate":"p","onSuccess":true},)"
                       R"({"id":"e","promptTemplate":"p","onSuccess":{"end":"true"}}])"),
             {"steps[0].onSuccess.end precisa ser true quando onSuccess é informado",
              "steps[1].onSuccess.end precisa ser true quando onSuccess é informado",
              "steps[3].onSuccess precisa ser um objeto",
              "steps[4].onSuccess.end precisa ser true quando onSuccess é informado"},
             {"campo desconhecido `steps[2].onSuccess.x` ignorado"}},
        Case{
            "not JSON", "{", {"JSON inválido: EOF while parsing an object at line 1 column 1"}, {}},
        Case{"not an object", "[1]", {"o programa precisa ser um objeto JSON"}, {}},
        Case{"a repeated key keeps its last value",
             doc(LIMITS, STEPS, R"(,"id":"again")"),
             {},
             {}}));

// One id checked alone in a one-step program; an empty `error` means no error is expected.
struct IdCase {
    std::string id;
    std::string error;  // empty: passes
};

// Ids must be lowercase slugs of at most 64 characters. Reserved device names match only whole
// ids: `com1` is refused while `com10` is accepted.
TEST(StepIds, FollowTheSlugAndReservedNameRules) {
    // Shared tail of the slug error. The message opens with a curly quote, then the echoed id,
    // then this text.
    const std::string slug = "” precisa ser um slug minúsculo (a-z, 0-9, hífen; até 64 caracteres)";
    // An id of 65 + 30 = 95 characters is echoed as its first 80 (65 "a" plus 15 "b"), so the
    // message cuts long ids to 80 characters.
    const std::string long_id(65, 'a');
    // Accepted: plain words, a single digit, 64 characters and inner hyphens. Refused: uppercase,
    // a hyphen at either end, an underscore and the empty id. The empty id is echoed as nothing
    // between the quotes.
    const IdCase cases[] = {
        {"reproduce", ""},
        {"a", ""},
        {"0", ""},
        {"com10", ""},
        {std::string(64, 'z'), ""},
        {"a-b-c", ""},
        {"Reproduce", "steps[0].id “Reproduce" + slug},
        {"-x", "steps[0].id “-x" + slug},
        {"x-", "steps[0].id “x-" + slug},
        {"re_produce", "steps[0].id “re_produce" + slug},
        {long_id + std::string(30, 'b'), "steps[0].id “" + long_id + std::string(15, 'b') + slug},
        {"", "steps[0].id “" + slug},
        {"com1", "steps[0].id “com1” é um nome reservado do sistema"},
        {"lpt9", "steps[0].id “lpt9” é um nome reservado do sistema"},
        {"nul", "steps[0].id “nul” é um nome reservado do sistema"},
    };
    // Each id goes into its own document, so every case expects exactly one error or none.
    for (const auto& c : cases) {
        auto validation = validate_pipeline_program(
            steps_doc(R"([{"id":")" + c.id + R"(","promptTemplate":"p"}])"));
        // The `<< c.id` names the failing id in the report, since the loop runs outside GoogleTest
        // parameters.
        EXPECT_EQ(validation.errors, c.error.empty() ? Texts{} : Texts{c.error}) << c.id;
    }
}

TEST(ProgramFile, IsTheTwoSpaceFormWithOnlyTheGivenTransitions) {
    auto validation = validate_pipeline_program(
        R"({"steps":[{"promptTemplate":"  Olá \"mundo\" \\ / \u0001\t{{objective}}  ","id":"a","onFailure":{"branchTo":"c"}},)"
        R"({"id":"b","promptTemplate":"p","onSuccess":{"end":true}},{"id":"c","promptTemplate":"q"}],)"
        R"("limits":{"maxDelegations":0,"maxDurationSeconds":60,"maxCycles":8},)"
        R"("description":"\u00a0 ação ","name":" Revisão ","id":"rev"})");
    // ASSERT stops the test here and prints the errors before `*validation.program` is
    // dereferenced.
    ASSERT_TRUE(validation.program) << ::testing::PrintToString(validation.errors);
    EXPECT_EQ(write_pipeline_program(*validation.program),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"id\": \"rev\",\n"
              "  \"name\": \"Revisão\",\n"
              "  \"description\": \"ação\",\n"
              "  \"limits\": {\n"
              "    \"maxCycles\": 8,\n"
              "    \"maxDurationSeconds\": 60,\n"
              "    \"maxDelegations\": 0\n"
              "  },\n"
              "  \"steps\": [\n"
              "    {\n"
              "      \"id\": \"a\",\n"
              "      \"promptTemplate\": \"Olá \\\"mundo\\\" \\\\ / \\u0001\\t{{objective}}\",\n"
              "      \"onFailure\": {\n"
              "        \"branchTo\": \"c\"\n"
              "      }\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"b\",\n"
              "      \"promptTemplate\": \"p\",\n"
              "      \"onSuccess\": {\n"
              "        \"end\": true\n"
              "      }\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"c\",\n"
              "      \"promptTemplate\": \"q\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

// A source file is "compatible", "adaptable" (valid, but with executable keys that are warned
// about and dropped) or "incompatible". A program comes with the first two only.
TEST(SourceCheck, ClassifiesByNameSizeShapeAndWarnings) {
    struct SourceCase {
        std::string text;
        std::string file_name;
        std::string compatibility;
        Texts errors;
    };
    // YAML extensions get their own message instead of the generic .json one.
    const std::string yaml = "YAML não é aceito como fonte de programa; use o mesmo schema em JSON";
    const std::string not_json = "programas precisam ser arquivos .json";
    // Shape check: a document with no `steps` key is refused with this message alone, instead of
    // the full list of validation errors.
    const std::string shape = "o arquivo não parece um programa de pipeline (falta `steps`)";
    // The extension is matched case-insensitively, and an empty file name passes. ".json" with no
    // stem and a ".json.txt" suffix are refused. A leading UTF-8 byte-order mark is not skipped,
    // so the parser fails at column 1. 524289 spaces fail on size rather than as bad JSON, so size
    // is checked before parsing. Any validation error makes the file incompatible.
    const SourceCase cases[] = {
        {doc(), "programa.json", "compatible", {}},
        {doc(), "programa.JSON", "compatible", {}},
        {doc(), "", "compatible", {}},
        {doc(LIMITS, STEPS, R"(,"hooks":[])"), "p.json", "adaptable", {}},
        {doc(), "programa.yaml", "incompatible", {yaml}},
        {doc(), "programa.yml", "incompatible", {yaml}},
        {doc(), "programa", "incompatible", {not_json}},
        {doc(), ".json", "incompatible", {not_json}},
        {doc(), "programa.json.txt", "incompatible", {not_json}},
        {"[]", "p.json", "incompatible", {shape}},
        {R"({"id":"x"})", "p.json", "incompatible", {shape}},
        {"\xEF\xBB\xBF" + doc(),
         "p.json",
         "incompatible",
         {"JSON inválido: expected value at line 1 column 1"}},
        {std::string(524'289, ' '),
         "p.json",
         "incompatible",
         {"programa excede 524288 caracteres"}},
        {doc(R"({"maxCycles":0,"maxDurationSeconds":60,"maxDelegations":0})"),
         "p.json",
         "incompatible",
         {"limits.maxCycles precisa ser no mínimo 1"}},
    };
    // Each failure message shows the file name and the first 40 characters of the text.
    for (const auto& c : cases) {
        auto check = check_pipeline_source_file(c.text, c.file_name);
        EXPECT_EQ(check.compatibility, c.compatibility)
            << c.file_name << " " << c.text.substr(0, 40);
        EXPECT_EQ(check.errors, c.errors) << c.file_name << " " << c.text.substr(0, 40);
        // A program comes with both compatible and adaptable sources, never with incompatible
        // ones.
        EXPECT_EQ(check.program.has_value(), c.compatibility != "incompatible");
    }
    // Warnings are checked apart from the table because SourceCase has no warnings field; here
    // `hooks` is labelled as an executable field.
    auto adapted = check_pipeline_source_file(doc(LIMITS, STEPS, R"(,"hooks":[])"), "p.json");
    EXPECT_EQ(adapted.warnings, Texts{"campo executável `hooks`" + EXECUTABLE_TAIL});
}

}  // namespace
}  // namespace velmo::pipelines
