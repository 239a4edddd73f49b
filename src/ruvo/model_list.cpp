// The agent's model list: one `models --json` run, checked and handed over as printed.
#include "platform/process.hpp"
#include "ruvo/agent_config.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

std::expected<std::string, std::string> load_ruvo_model_catalog(
    const RuvoSystem& system, const std::optional<std::string>& binary) {
    auto resolved = find_ruvo_binary(system, binary);
    if (!resolved) return std::unexpected(resolved.error());
    platform::Command command;
    command.program = resolved->binary;
    command.args = {"models", "--json"};
    command.env = system.env;
    platform::CaptureLimits limits;
    limits.time_limit = system.cli_call_limit;
    auto run = platform::run_capture(command, limits);
    if (!run) return std::unexpected("não foi possível listar os modelos do Ruvo: " + run.error());
    if (run->timed_out) {
        return std::unexpected(
            text::fill("o Ruvo não respondeu em {} s", whole_seconds(system.cli_call_limit)));
    }
    if (!run->status.success()) {
        return std::unexpected(text::fill("o catálogo de modelos do Ruvo encerrou com código {}",
                                          run->status.code_or_signal()));
    }
    if (!text::is_valid_utf8(run->stdout_text)) {
        return std::unexpected(
            std::string("o catálogo de modelos do Ruvo não está em UTF-8 válido"));
    }
    auto parsed = contract::parse_json_text(run->stdout_text);
    if (!parsed) {
        return std::unexpected(
            std::string("o Ruvo devolveu JSON inválido para o catálogo de modelos"));
    }
    auto models = parsed->is_object() ? parsed->find("models") : parsed->end();
    if (!parsed->is_object() || models == parsed->end() || !models->is_array()) {
        return std::unexpected(std::string("o Ruvo não devolveu uma lista de modelos"));
    }
    return std::move(run->stdout_text);
}

}  // namespace velmo::ruvo
