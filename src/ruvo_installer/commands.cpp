// install_ruvo, the installer's one command, as a typed row: its own task, with its own hand-off
// text.
#include "contract/records/runtime_records.hpp"
#include "lib/typed_command.hpp"
#include "ruvo/binary_status.hpp"
#include "ruvo_installer/installer.hpp"

namespace velmo::ruvo_installer {

namespace {

std::expected<InstallContext, std::string> install_context_of(CommandCall& call) {
    return InstallContext{ruvo::RuvoSystem{call.app().environment()}, call.app().events(),
                          call.app().clock(), InstallerConfig::from_build()};
}

// The reply is the discovery status with the installed copy as the explicit choice.
std::expected<contract::AgentBinaryStatus, std::string> install_ruvo(const InstallContext& context,
                                                                     const NoArguments&) {
    auto installed = install_ruvo_binary(context);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return ruvo::query_ruvo_in_background(context.system, installed->binary);
}

const CommandSpec COMMANDS[] = {
    arguments_row<install_ruvo>(
        "install_ruvo", CommandArea(install_context_of).own_task(INSTALL_TASK_FAILED_PREFIX)),
};

}  // namespace

std::span<const CommandSpec> installer_commands() {
    return COMMANDS;
}

}  // namespace velmo::ruvo_installer
