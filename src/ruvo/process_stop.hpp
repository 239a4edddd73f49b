#pragma once
// Stopping one agent process together with everything it started.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace velmo::ruvo {

// Where a runtime keeps its child: a child or nothing. Shared so a frame writer that is mid-write
// keeps the handle valid while a stop empties the slot.
using ChildSlot = std::shared_ptr<platform::Child>;

// Kills the child's whole tree (descendants, its process group and its session) and reaps it.
// Fails with the platform's text. Blocking; any thread.
std::expected<void, std::string> kill_ruvo_process_tree(platform::Child& child);

// Empties the slot and stops what was in it: an empty slot succeeds at once. The tree is killed
// also when the child itself has already ended, so processes it left behind in its group or
// session go too. Failure (the first one): PROCESS_QUERY_FAILED_TEXT, PROCESS_KILL_FAILED_TEXT
// or PROCESS_WAIT_FAILED_TEXT, each with its cause (PROCESS_WAIT_TIMED_OUT_TEXT when the child
// is still there after 10 s). The caller holds whatever lock guards the slot. Blocking; any
// thread.
std::expected<void, std::string> stop_ruvo_process(ChildSlot& slot);

// ---------------------------------------------------------------- texts

// stop_ruvo_process; the first also when a frame's writer finds the process unreadable.
inline constexpr std::string_view PROCESS_QUERY_FAILED_TEXT =
    "não foi possível consultar o processo Ruvo: {}";
inline constexpr std::string_view PROCESS_KILL_FAILED_TEXT = "não foi possível encerrar o Ruvo: {}";
inline constexpr std::string_view PROCESS_WAIT_FAILED_TEXT =
    "não foi possível aguardar o encerramento do Ruvo: {}";
inline constexpr std::string_view PROCESS_WAIT_TIMED_OUT_TEXT = "o processo não terminou em 10 s";

}  // namespace velmo::ruvo
