// The remote classifier: one request to OpenRouter's routing-decision service per prompt.
#include <algorithm>
#include <chrono>

#include "auto_router/auto_router.hpp"
#include "auto_router/json_members.hpp"
#include "platform/http_client.hpp"
#include "platform/key_protector.hpp"
#include "text/unicode.hpp"

namespace velmo::auto_router {

namespace {

using contract::Value;

// These spellings must match the criteria keys that decision_request_body sends for the complexity
// and benchmark questions.
const std::string_view COMPLEXITY_CHOICES[] = {"light", "standard", "complex"};
const std::string_view CATEGORY_CHOICES[] = {"coding", "agentic", "intelligence"};

// An exact, case-sensitive match; a null or non-string value is never one of the choices.
bool is_one_of(const Value* value, std::span<const std::string_view> choices) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// The service's error message with every copy of the key masked, cut to 300 scalar values.
std::string error_message(const Value& reply, std::string_view key) {
    const Value* message = member_at(reply, {"error", "message"});
    std::string text = message != nullptr && message->is_string()
                           ? message->get<std::string>()
                           : std::string(VAV_DEFAULT_ERROR_TEXT);
    // An empty key is skipped because finding an empty text always matches at `from`, and the loop
    // would then never advance.
    if (!key.empty()) {
        std::string masked;
        std::size_t from = 0;
        // Each match appends the text before it plus MASKED_KEY and resumes after the key, so "x
        // ab y ab" with key "ab" becomes "x ", MASKED_KEY, " y ", MASKED_KEY joined.
        for (std::size_t at; (at = text.find(key, from)) != std::string::npos;
             from = at + key.size())
            masked.append(text, from, at - from).append(MASKED_KEY);
        masked.append(text, from);
        text = std::move(masked);
    }
    // The cut comes after masking, so it cannot split a copy of the key and leave part of it in
    // clear.
    return std::string(text::first_chars(text, ERROR_MESSAGE_MAX_CHARS));
}

}  // namespace

// The prompt goes out as "state" beside two choice questions, complexity and benchmark, whose
// criteria keys are the only answers classify_remotely accepts.
std::string decision_request_body(std::string_view trimmed_prompt) {
    const auto question = [](Value criteria, std::string_view instructions) {
        return Value{
            {"criteria", std::move(criteria)}, {"instructions", instructions}, {"type", "choice"}};
    };
    Value body = {
        {"model", REMOTE_CLASSIFIER_MODEL},
        {"questions",
         {{"benchmark",
           question(
               {{"agentic", "Tarefa longa que exige ferramentas e verificação em várias etapas."},
                {"coding", "Implementar, corrigir, revisar ou testar código."},
                {"intelligence", "Pergunta, escrita, pesquisa ou análise geral."}},
               "Escolha o tipo de evidência mais aplicável à tarefa, sem escolher "
               "fornecedor ou modelo.")},
          {"complexity",
           question({{"complex",
                      "Arquitetura, investigação difícil, múltiplos subsistemas, planejamento "
                      "longo ou depuração ambígua."},
                     {"light",
                      "Mudança pequena e localizada, pergunta direta, explicação curta ou tarefa "
                      "rotineira."},
                     {"standard",
                      "Trabalho normal de código, análise ou escrita que exige algumas etapas e "
                      "entendimento de contexto."}},
                    "Classifique apenas a complexidade cognitiva necessária para concluir o "
                    "pedido.")}}},
        {"state", trimmed_prompt},
    };
    return contract::to_compact(body);
}

Result<AutoRouteDecision> classify_remotely(std::string_view prompt, std::string_view key,
                                            double threshold, const RouterConfig& config,
                                            const platform::Environment& env) {
    const std::string_view trimmed = text::trim_white_space(prompt);
    // A prompt of only white space fails before any network work starts.
    if (trimmed.empty()) return std::unexpected(std::string(EMPTY_PROMPT_TEXT));
    // The length limit counts the untrimmed prompt: first_chars returns a shorter view only when
    // prompt holds more than MAX_PROMPT_CHARS characters.
    if (text::first_chars(prompt, MAX_PROMPT_CHARS).size() < prompt.size())
        return std::unexpected(std::string(LONG_PROMPT_TEXT));

    platform::HttpClientOptions options;
    options.connect_timeout = config.classify_head_limit;
    options.head_timeout = config.classify_head_limit;
    options.body_timeout = config.classify_body_limit;
    options.protocols = "https";
    options.ca_file = config.ca_file;
    options.environment = env;
    auto client = platform::HttpClient::create(std::move(options));
    if (!client) return std::unexpected(std::string(CLIENT_START_TEXT));

    // The timer spans only the fetch, not client setup or parsing the reply.
    const auto start = std::chrono::steady_clock::now();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = config.origin + std::string(DECISIONS_PATH);
    request.bearer_token = std::string(key);
    request.json_body = decision_request_body(trimmed);
    auto response = client->fetch(request, DECISION_MAX_BODY_BYTES);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    platform::wipe_secret(*request.bearer_token);
    if (!response) {
        const platform::HttpError& error = response.error();
        // Once headers arrived a failed fetch counts as an invalid reply; before that, either
        // timeout kind reads as a timeout and any other error as a connection failure.
        if (error.head_received) return std::unexpected(std::string(VAV_INVALID_REPLY_TEXT));
        const bool late = error.kind == platform::HttpErrorKind::HEAD_TIMEOUT ||
                          error.kind == platform::HttpErrorKind::TIMEOUT;
        return std::unexpected(std::string(late ? VAV_TIMEOUT_TEXT : VAV_CONNECT_TEXT));
    }
    // The body is judged before the status: an HTML error page is an invalid reply.
    auto reply = contract::parse_json_text(response->body);
    if (!reply) return std::unexpected(std::string(VAV_INVALID_REPLY_TEXT));
    const long status = response->head.status;
    if (status < 200 || status > 299)
        return std::unexpected(text::fill(VAV_HTTP_TEXT, status, error_message(*reply, key)));

    // Only the complexity choice is required; every other answer field has a fallback below.
    const Value* choice = member_at(*reply, {"answers", "complexity", "choice"});
    if (!is_one_of(choice, COMPLEXITY_CHOICES))
        return std::unexpected(std::string(VAV_INVALID_CHOICE_TEXT));

    AutoRouteDecision decision;
    decision.proposedTier = choice->get<std::string>();
    if (const Value* confidence = member_at(*reply, {"answers", "complexity", "confidence"});
        confidence != nullptr && confidence->is_number()) {
        // A confidence outside 0 to 1 is clamped, so 1.3 becomes 1.0; without a numeric confidence
        // none is set.
        decision.confidence = std::clamp(confidence->get<double>(), 0.0, 1.0);
    }
    const Value* category = member_at(*reply, {"answers", "benchmark", "choice"});
    decision.benchmarkCategory = is_one_of(category, CATEGORY_CHOICES)
                                     ? category->get<std::string>()
                                     : std::string(DEFAULT_CATEGORY);
    // The caller's threshold is held to 0.5 to 0.95: with 0.3 a confidence of 0.6 keeps the
    // proposed tier, with 0.99 the bar is 0.95, and a missing confidence always gives
    // UNCERTAIN_TIER.
    const double effective = std::clamp(threshold, 0.5, 0.95);
    decision.tier = decision.confidence && *decision.confidence >= effective
                        ? decision.proposedTier
                        : std::string(UNCERTAIN_TIER);
    // Token count and cost stay unset when the reply lacks them or gives them in another form.
    decision.inputTokens = whole_number(member_at(*reply, {"usage", "input_tokens"}));
    if (const Value* cost = member_at(*reply, {"usage", "cost"});
        cost != nullptr && cost->is_number())
        decision.costUsd = cost->get<double>();
    decision.durationMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    const Value* model = member_at(*reply, {"model"});
    // The reply's own model name wins; REMOTE_CLASSIFIER_MODEL, the one requested, fills in when
    // it is missing.
    decision.model = model != nullptr && model->is_string() ? model->get<std::string>()
                                                            : std::string(REMOTE_CLASSIFIER_MODEL);
    decision.source = std::string(REMOTE_SOURCE);
    return decision;
}

}  // namespace velmo::auto_router
