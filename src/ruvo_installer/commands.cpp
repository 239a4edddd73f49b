// install_ruvo in the command table.
#include <filesystem>

#include "background/run_blocking.hpp"
#include "contract/records/runtime_records.hpp"
#include "lib/command_call.hpp"
#include "lib/path_helpers.hpp"
#include "ruvo_installer/installer.hpp"

namespace velmo::ruvo_installer {

namespace {

std::string current_dir_text() {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    return ec ? std::string() : display_path(dir);
}

// The discovery status of the installed copy, as probe_ruvo answers it.
contract::AgentBinaryStatus installed_status(const ruvo::RuvoSystem& system,
                                             const std::string& binary) {
    auto status = run_blocking_as("não foi possível consultar o Ruvo em segundo plano: ",
                                  [&]() -> std::expected<contract::AgentBinaryStatus, std::string> {
                                      auto found = ruvo::find_ruvo_binary(system, binary);
                                      if (!found)
                                          return contract::AgentBinaryStatus::not_found(
                                              found.error(), current_dir_text());
                                      return contract::AgentBinaryStatus::found(
                                          found->binary, found->version, current_dir_text());
                                  });
    if (!status) return contract::AgentBinaryStatus::not_found(status.error(), current_dir_text());
    return *status;
}

}  // namespace

std::expected<void, std::string> register_installer_commands(CommandTable& table) {
    return table.add("install_ruvo", [](CommandCall& call) -> CommandReply {
        ruvo::RuvoSystem system{call.app().environment()};
        InstallContext context{system, call.app().events(), call.app().clock(),
                               InstallerConfig::from_build()};
        auto installed = run_blocking_as("não foi possível iniciar a instalação do Ruvo: ",
                                         [&] { return install_ruvo_binary(context); });
        if (!installed) return std::unexpected(std::move(installed.error()));
        return contract::to_compact_json(installed_status(system, installed->binary));
    });
}

}  // namespace velmo::ruvo_installer
