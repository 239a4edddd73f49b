#pragma once
// The pipelines area's face: its commands, its lock, and the program limits the contract
// generator writes for the scripts. The rest of the area is inside (pipelines/pipelines.hpp);
// other areas and the application include only this header.

#include <cstddef>
#include <cstdint>
#include <span>

#include "background/poison_mutex.hpp"
#include "lib/command_table.hpp"

namespace velmo {
// The pipelines area lock: two pipeline operations never overlap (taken through the area's
// command rows). Unlocked and unpoisoned at start; a poisoned one stays so.
inline PoisonMutex PIPELINES_TASK_LOCK;
}  // namespace velmo

namespace velmo::pipelines {

// A program's format version and limits (the goal extension checks the same ones).
inline constexpr std::uint64_t PIPELINE_SCHEMA_VERSION = 1;
inline constexpr std::size_t MAX_STEPS = 50;
inline constexpr std::size_t MAX_NAME_CHARS = 200;
inline constexpr std::size_t MAX_DESCRIPTION_CHARS = 2'000;
inline constexpr std::size_t MAX_PROMPT_TEMPLATE_CHARS = 8'000;
inline constexpr std::uint64_t MAX_SOURCE_BYTES = 524'288;

// `list_pipeline_programs`, `preview_pipeline_import`, `import_pipeline_program` and
// `remove_pipeline_program`, for add_commands: each reads `request` (an argument error takes no
// lock), then runs under PIPELINES_TASK_LOCK. Any thread.
std::span<const CommandSpec> pipeline_commands();

}  // namespace velmo::pipelines
