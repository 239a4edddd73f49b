// install_ruvo, the installer's one command.
#include "contract/records/runtime_records.hpp"
#include "lib/command_call.hpp"
#include "ruvo/binary_status.hpp"
#include "ruvo_installer/installer.hpp"

namespace velmo::ruvo_installer {

namespace {

CommandReply install_ruvo(CommandCall& call) {
    ruvo::RuvoSystem system{call.app().environment()};
    InstallContext context{system, call.app().events(), call.app().clock(),
                           InstallerConfig::from_build()};
    auto installed =
        run_blocking_as(INSTALL_TASK_FAILED_PREFIX, [&] { return install_ruvo_binary(context); });
    if (!installed) return std::unexpected(std::move(installed.error()));
    // The reply is the discovery status with the installed copy as the explicit choice.
    return contract::to_compact_json(ruvo::query_ruvo_in_background(system, installed->binary));
}

const CommandSpec COMMANDS[] = {
    {"install_ruvo", install_ruvo},
};

}  // namespace

std::span<const CommandSpec> installer_commands() {
    return COMMANDS;
}

}  // namespace velmo::ruvo_installer
