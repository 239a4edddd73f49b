// install_ruvo in the command table.
#include "background/run_blocking.hpp"
#include "contract/records/runtime_records.hpp"
#include "lib/command_call.hpp"
#include "ruvo/binary_status.hpp"
#include "ruvo_installer/installer.hpp"

namespace velmo::ruvo_installer {

std::expected<void, std::string> register_installer_commands(CommandTable& table) {
    return table.add("install_ruvo", [](CommandCall& call) -> CommandReply {
        ruvo::RuvoSystem system{call.app().environment()};
        InstallContext context{system, call.app().events(), call.app().clock(),
                               InstallerConfig::from_build()};
        auto installed = run_blocking_as("não foi possível iniciar a instalação do Ruvo: ",
                                         [&] { return install_ruvo_binary(context); });
        if (!installed) return std::unexpected(std::move(installed.error()));
        // The reply is the discovery status with the installed copy as the explicit choice.
        return contract::to_compact_json(ruvo::query_ruvo_in_background(system, installed->binary));
    });
}

}  // namespace velmo::ruvo_installer
