// The project file commands, as typed rows: arguments read on the command's pool thread, then the
// work, with no area lock. Listing, preview and git context answer their own hand-off texts.
#include "contract/records/file_records.hpp"
#include "files/files.hpp"
#include "lib/typed_command.hpp"

namespace velmo::files {

namespace {

using namespace velmo::contract;

// An absent relativePath is passed on as the empty string.
Result<ProjectDirectoryListing> list_files(const ProjectFolderArguments& a) {
    return list_project_directory(a.root, a.relativePath.value_or(std::string()));
}

// The preview is answered as prebuilt JSON text (JsonText) instead of a record the codec encodes.
// A failed read passes its own error text through unchanged.
Result<JsonText<ProjectFilePreview>> read_file(const ProjectEntryArguments& a) {
    auto content = read_preview_content(a.root, a.relativePath);
    if (!content) return std::unexpected(std::move(content.error()));
    return JsonText<ProjectFilePreview>{preview_reply_json(std::move(*content))};
}

// The size limit, the editable-kind check and the atomic or in-place write are all decided inside
// save_project_text_file.
Result<void> write_file(const WriteProjectFileArguments& a) {
    return save_project_text_file(a.root, a.relativePath, a.text);
}

Result<void> rename_entry(const RenameProjectEntryArguments& a) {
    return rename_project_path(a.root, a.relativePath, a.newName);
}

Result<void> delete_entry(const DeleteProjectEntryArguments& a) {
    // recursive defaults to false, so a folder is deleted only when it is empty unless the caller
    // asks for the whole tree.
    return delete_project_path(a.root, a.relativePath, a.recursive.value_or(false));
}

// This state step builds the git options from the application's environment on every call; it
// reads no managed state.
Result<GitOptions> git_options_of(CommandCall& call) {
    return GitOptions{call.app().environment()};
}

// The reply is a std::optional, passed through exactly as read_git_context answers it.
Result<std::optional<GitContext>> git_context(const GitOptions& options,
                                              const ProjectRootArguments& a) {
    return read_git_context(a.root, options);
}

// Answers whatever Result call.state gives for the DesktopOpener managed under "opener".
Result<std::shared_ptr<platform::DesktopOpener>> opener_of(CommandCall& call) {
    return call.state<platform::DesktopOpener>("opener");
}

Result<void> open_file(const std::shared_ptr<platform::DesktopOpener>& opener,
                       const ProjectEntryArguments& a) {
    return open_project_file_in_shell(a.root, a.relativePath, *opener);
}

Result<void> open_location(const std::shared_ptr<platform::DesktopOpener>& opener,
                           const ProjectFolderArguments& a) {
    return reveal_in_file_manager(a.root, a.relativePath, *opener);
}

// Shared by both opening commands: their arguments are read before the opener is fetched.
constexpr auto OPENER_AREA = CommandArea(opener_of).arguments_before_state();
// No state step, so these handlers take only their arguments.
constexpr auto NO_STATE = CommandArea<NoState>();

// Listing, reading and git context each run as their own task with their own failure prefix.
// Writing, renaming and deleting use the plain stateless area.
const CommandSpec COMMANDS[] = {
    arguments_row<list_files>("list_project_files", NO_STATE.own_task(LIST_TASK_FAILED_PREFIX)),
    arguments_row<read_file>("read_project_file", NO_STATE.own_task(READ_TASK_FAILED_PREFIX)),
    arguments_row<write_file>("write_project_file", NO_STATE),
    arguments_row<rename_entry>("rename_project_entry", NO_STATE),
    arguments_row<delete_entry>("delete_project_entry", NO_STATE),
    arguments_row<git_context>("get_git_context",
                               CommandArea(git_options_of).own_task(GIT_TASK_FAILED_PREFIX)),
    arguments_row<open_file>("open_project_file", OPENER_AREA),
    arguments_row<open_location>("open_project_location", OPENER_AREA),
};

}  // namespace

std::span<const CommandSpec> file_commands() {
    return COMMANDS;
}

}  // namespace velmo::files
