// The project file commands: arguments read on the command's pool thread, then the work, with
// no area lock. Listing, preview and git context answer their own hand-off texts.
#include "files/files.hpp"
#include "lib/command_call.hpp"

namespace velmo::files {

namespace {

CommandReply list_project_files(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(relative, call.optional_text("relativePath"));
    return to_reply(run_blocking_as(LIST_TASK_FAILED_PREFIX, [&] {
        return list_project_directory(*root, relative->value_or(std::string()));
    }));
}

CommandReply read_project_file(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(relative, call.text("relativePath"));
    return run_blocking_as(READ_TASK_FAILED_PREFIX, [&]() -> CommandReply {
        auto content = read_preview_content(*root, *relative);
        if (!content) return std::unexpected(std::move(content.error()));
        return preview_reply_json(std::move(*content));
    });
}

CommandReply write_project_file(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(relative, call.text("relativePath"));
    VELMO_TRY(content, call.text("text"));
    return run_locked(call, [&] { return save_project_text_file(*root, *relative, *content); });
}

CommandReply rename_project_entry(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(relative, call.text("relativePath"));
    VELMO_TRY(new_name, call.text("newName"));
    return run_locked(call, [&] { return rename_project_path(*root, *relative, *new_name); });
}

CommandReply delete_project_entry(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(relative, call.text("relativePath"));
    VELMO_TRY(recursive, call.optional_boolean("recursive"));
    return run_locked(
        call, [&] { return delete_project_path(*root, *relative, recursive->value_or(false)); });
}

CommandReply get_git_context(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    const GitOptions options{call.app().environment()};
    return to_reply(
        run_blocking_as(GIT_TASK_FAILED_PREFIX, [&] { return read_git_context(*root, options); }));
}

CommandReply open_project_file(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(relative, call.text("relativePath"));
    VELMO_TRY(opener, call.state<platform::DesktopOpener>("opener"));
    return run_locked(call, [&] { return open_project_file_in_shell(*root, *relative, **opener); });
}

CommandReply open_project_location(CommandCall& call) {
    VELMO_TRY(root, call.text("root"));
    VELMO_TRY(relative, call.optional_text("relativePath"));
    VELMO_TRY(opener, call.state<platform::DesktopOpener>("opener"));
    return run_locked(call, [&] { return reveal_in_file_manager(*root, *relative, **opener); });
}

const CommandSpec COMMANDS[] = {
    {"list_project_files", list_project_files},
    {"read_project_file", read_project_file},
    {"write_project_file", write_project_file},
    {"rename_project_entry", rename_project_entry},
    {"delete_project_entry", delete_project_entry},
    {"get_git_context", get_git_context},
    {"open_project_file", open_project_file},
    {"open_project_location", open_project_location},
};

}  // namespace

std::span<const CommandSpec> file_commands() {
    return COMMANDS;
}

}  // namespace velmo::files
