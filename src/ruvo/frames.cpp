// Frames to the agent and the runtime's three threads.
#include "ruvo/frames.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

#include "contract/json.hpp"
#include "ruvo/events.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

using nlohmann::json;

std::expected<void, std::string> send_ruvo_frame(RuvoRegistry& registry, const json& frame,
                                                 std::uint64_t generation) {
    const json* type = nullptr;
    if (frame.is_object()) {
        auto found = frame.find("type");
        if (found != frame.end() && found->is_string() &&
            !found->get_ref<const std::string&>().empty())
            type = &*found;
    }
    if (type == nullptr) return std::unexpected(std::string(FRAME_TYPE_MISSING_TEXT));
    const std::string& type_text = type->get_ref<const std::string&>();
    std::string line = contract::to_compact(frame);
    if (line.size() > MAX_FRAME_BYTES) {
        return std::unexpected(text::fill(FRAME_TOO_LARGE_TEXT, type_text));
    }
    line.push_back('\n');

    std::shared_ptr<RuvoInput> input;
    {
        auto map = registry.runtimes->lock();
        if (!map) return std::unexpected(std::string(RUNTIMES_UNAVAILABLE_TEXT));
        auto found = (*map)->find(generation);
        if (found == (*map)->end()) return std::unexpected(std::string(RUNTIME_GONE_TEXT));
        auto status =
            found->second.child
                ? found->second.child->try_wait()
                : std::expected<std::optional<platform::ExitStatus>, std::string>(std::nullopt);
        if (!status) return std::unexpected(text::fill(PROCESS_QUERY_FAILED_TEXT, status.error()));
        if (*status) {
            int code = (*status)->code_or_signal();
            auto node = (*map)->extract(found);
            RuvoRuntime runtime = std::move(node.mapped());
            runtime.flags->set_alive(false);
            // The agent has ended; what it left behind in its group or session goes with it.
            (void)stop_ruvo_process(runtime.child);
            std::uint64_t ticket = runtime.ticket;
            { RuvoRuntime released = std::move(runtime); }
            map.reset();
            if (auto openings = registry.openings->lock())
                finish_session_opening(**openings, ticket);
            return std::unexpected(text::fill(PROCESS_ENDED_TEXT, code));
        }
        input = found->second.input;
    }
    auto guard = input->lock.lock();
    if (!guard) return std::unexpected(std::string(INPUT_UNAVAILABLE_TEXT));
    auto written = input->child->write_stdin(line);
    if (!written) return std::unexpected(text::fill(FRAME_SEND_FAILED_TEXT, written.error()));
    return {};
}

json build_models_chunk_frame(const json& frame, const json& data_without_models,
                              const json& models,
                              std::optional<std::pair<std::size_t, std::size_t>> index) {
    json out = frame.is_object() ? frame : json::object();
    json data = data_without_models;
    data["models"] = models;
    out["data"] = std::move(data);
    if (index) {
        out["rpcChunkIndex"] = index->first;
        out["rpcChunkCount"] = index->second;
    } else {
        out.erase("rpcChunkIndex");
        out.erase("rpcChunkCount");
    }
    return out;
}

namespace {

bool is_models_answer(const json& frame) {
    if (!frame.is_object()) return false;
    auto type = frame.find("type");
    auto command = frame.find("command");
    auto success = frame.find("success");
    auto data = frame.find("data");
    if (type == frame.end() || *type != "response") return false;
    if (command == frame.end() || *command != "get_available_models") return false;
    if (success == frame.end() || !success->is_boolean() || !success->get<bool>()) return false;
    if (data == frame.end() || !data->is_object()) return false;
    auto models = data->find("models");
    return models != data->end() && models->is_array();
}

json copy_without(const json& object, std::string_view key) {
    json out = json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != key) out[it.key()] = it.value();
    }
    return out;
}

json reduce_model(const json& entry) {
    if (!entry.is_object()) return entry;
    json reduced = json::object();
    for (std::string_view key : MODEL_ENTRY_MEMBERS) {
        auto found = entry.find(key);
        if (found != entry.end()) reduced[key] = *found;
    }
    return reduced;
}

}  // namespace

std::vector<json> split_models_response(json frame) {
    if (!is_models_answer(frame)) {
        std::vector<json> alone;
        alone.push_back(std::move(frame));
        return alone;
    }
    const json& data = frame["data"];
    json data_without_models = copy_without(data, "models");
    // Every chunk replaces `data`, so the frame is copied without it.
    json shell = copy_without(frame, "data");

    std::vector<json> entries;
    entries.reserve(data["models"].size());
    for (const json& entry : data["models"]) entries.push_back(reduce_model(entry));

    // A compact array's length is additive: the frame with an empty list, plus each entry,
    // plus one comma between entries. So each entry is serialised once, not once per chunk.
    const std::size_t base =
        contract::to_compact(
            build_models_chunk_frame(shell, data_without_models, json::array(), std::nullopt))
            .size();
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // [begin, end) into entries
    std::size_t begin = 0;
    std::size_t chunk_bytes = 0;  // sum of the entries' sizes in the current chunk
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t entry_bytes = contract::to_compact(entries[i]).size();
        std::size_t count = i - begin;  // entries already in the current chunk
        std::size_t candidate = base + chunk_bytes + entry_bytes + count;  // count commas
        if (candidate > MODELS_CHUNK_MAX_BYTES && count > 0) {
            chunks.emplace_back(begin, i);
            begin = i;
            chunk_bytes = entry_bytes;
        } else {
            chunk_bytes += entry_bytes;
        }
    }
    if (begin < entries.size() || chunks.empty()) chunks.emplace_back(begin, entries.size());

    auto slice = [&](std::pair<std::size_t, std::size_t> range) {
        json models = json::array();
        for (std::size_t i = range.first; i < range.second; ++i)
            models.push_back(std::move(entries[i]));
        return models;
    };
    std::vector<json> frames;
    if (chunks.size() == 1) {
        frames.push_back(
            build_models_chunk_frame(shell, data_without_models, slice(chunks[0]), std::nullopt));
        return frames;
    }
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        frames.push_back(build_models_chunk_frame(shell, data_without_models, slice(chunks[c]),
                                                  std::pair{c, chunks.size()}));
    }
    return frames;
}

namespace {

// One line of agent output without its line end, as the readers see it. The line itself is
// in the reader's buffer.
struct ReadLine {
    enum class Kind { LINE, END, FAILED } kind;
    std::string failure;
    bool too_long = false;
};

// A reader keeps its line buffer between lines, so long frames do not each grow a new one; a
// buffer past this size is given back after its line.
constexpr std::size_t KEPT_LINE_BUFFER_BYTES = 16u * 1024u * 1024u;

ReadLine read_agent_line(platform::PipeReader& reader, std::string& text) {
    if (text.capacity() > KEPT_LINE_BUFFER_BYTES) std::string().swap(text);
    auto line = reader.read_line_into(text, MAX_OUTPUT_LINE_BYTES);
    if (!line) return {ReadLine::Kind::FAILED, std::move(line.error())};
    if (!*line) return {ReadLine::Kind::END, {}};
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return {ReadLine::Kind::LINE, {}, **line};
}

std::string excerpt(const std::string& line) {
    return std::string(
        text::first_chars(text::to_valid_utf8(line.substr(0, INVALID_LINE_EXCERPT_CHARS * 4)),
                          INVALID_LINE_EXCERPT_CHARS));
}

// Takes the runtime out of the map (skipped when the lock is poisoned), stops it and finishes
// its opening. The caller has already found it alive.
void remove_after_output_end(const RuntimeThreadsContext& c) {
    std::optional<RuvoRuntime> runtime;
    if (auto map = c.registry->runtimes->lock()) {
        auto found = (*map)->find(c.generation);
        if (found != (*map)->end()) {
            runtime = std::move(found->second);
            (*map)->erase(found);
        }
    }
    if (!runtime) return;
    runtime->flags->set_alive(false);
    (void)stop_ruvo_process(runtime->child);
    runtime.reset();
    if (auto openings = c.registry->openings->lock()) finish_session_opening(**openings, c.ticket);
}

}  // namespace

namespace {

// The text a JSON string value (its exact bytes) stands for; nullopt for a value of another kind.
std::optional<std::string> string_value(std::string_view value) {
    if (!value.starts_with('"')) return std::nullopt;
    if (value.find('\\') == std::string_view::npos)
        return std::string(value.substr(1, value.size() - 2));
    contract::JsonReader reader(value);
    auto text = reader.read_string();
    if (!text) return std::nullopt;
    return std::move(*text);
}

bool key_less(const FrameMember& a, const FrameMember& b) {
    return a.key < b.key;
}

}  // namespace

contract::Result<bool> read_frame_head(std::string_view line, FrameHead& head) {
    head.type.reset();
    head.command.reset();
    head.success.reset();
    head.members.clear();
    head.unescaped.clear();
    // As with the line buffer, what a very long frame needed is given back.
    if (head.unescaped.capacity() > KEPT_LINE_BUFFER_BYTES) std::string().swap(head.unescaped);
    if (head.members.capacity() * sizeof(FrameMember) > KEPT_LINE_BUFFER_BYTES)
        std::vector<FrameMember>().swap(head.members);
    contract::JsonReader reader(line);
    auto kind = reader.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != contract::JsonKind::OBJECT) return false;
    if (auto ok = reader.begin_object("an object"); !ok) return std::unexpected(ok.error());
    for (;;) {
        auto raw = reader.next_key_raw();
        if (!raw) return std::unexpected(std::move(raw.error()));
        if (!*raw) break;
        // The name with its quotes: the member starts at the first.
        const std::string_view quoted((*raw)->data() - 1, (*raw)->size() + 2);
        std::string_view key = **raw;
        if (key.find('\\') != std::string_view::npos) {
            // Undone names are never longer than written, so a store the size of the line
            // never moves and the views into it stay valid.
            if (head.unescaped.capacity() < line.size()) head.unescaped.reserve(line.size());
            contract::JsonReader name(quoted);
            auto text = name.read_string();
            if (!text) return std::unexpected(std::move(text.error()));
            const std::size_t at = head.unescaped.size();
            head.unescaped.append(*text);
            key = std::string_view(head.unescaped).substr(at);
        }
        auto value = reader.skip_checked();
        if (!value) return std::unexpected(std::move(value.error()));
        // A repeated member replaces the earlier one, as it does in the page.
        if (key == "type") {
            head.type = string_value(*value);
        } else if (key == "command") {
            head.command = string_value(*value);
        } else if (key == "success") {
            head.success.reset();
            if (*value == "true" || *value == "false") head.success = *value == "true";
        }
        const char* end = value->data() + value->size();
        head.members.push_back(
            {key, std::string_view(quoted.data(), static_cast<std::size_t>(end - quoted.data())),
             *value});
    }
    if (auto ok = reader.end_object(); !ok) return std::unexpected(ok.error());
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
    return true;
}

std::string frame_with_generation(FrameHead& head, std::uint64_t generation) {
    constexpr std::string_view GENERATION = "runtimeGeneration";
    auto& members = head.members;
    // Stable, so of a repeated name the one written last comes last and wins below. Frames have
    // a handful of members, often already in order: insertion sort takes them without an
    // allocation and in one pass when sorted.
    if (members.size() <= 32) {
        for (std::size_t i = 1; i < members.size(); ++i) {
            for (std::size_t j = i; j > 0 && key_less(members[j], members[j - 1]); --j)
                std::swap(members[j], members[j - 1]);
        }
    } else {
        std::stable_sort(members.begin(), members.end(), key_less);
    }
    std::size_t bytes = 0;
    for (const FrameMember& member : members) bytes += member.text.size() + 1;
    char number[24];
    const std::string_view digits(
        number, static_cast<std::size_t>(
                    std::to_chars(number, number + sizeof number, generation).ptr - number));
    std::string out;
    out.reserve(bytes + GENERATION.size() + digits.size() + 5);
    out.push_back('{');
    auto comma = [&] {
        if (out.size() > 1) out.push_back(',');
    };
    auto put_generation = [&] {
        comma();
        out.push_back('"');
        out.append(GENERATION);
        out.append("\":");
        out.append(digits);
    };
    bool placed = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const FrameMember& member = members[i];
        if (i + 1 < members.size() && members[i + 1].key == member.key) continue;
        if (member.key == GENERATION) continue;  // the agent's own is replaced
        if (!placed && member.key > GENERATION) {
            put_generation();
            placed = true;
        }
        comma();
        out.append(member.text);
    }
    if (!placed) put_generation();
    out.push_back('}');
    return out;
}

std::optional<std::string> replaceable_update_key(const FrameHead& head, std::uint64_t generation) {
    if (head.type != "message_update") return std::nullopt;
    // Of a repeated name the last one counts, as in the page.
    auto message = std::find_if(head.members.rbegin(), head.members.rend(),
                                [](const FrameMember& m) { return m.key == "message"; });
    if (message == head.members.rend()) return std::nullopt;
    contract::JsonReader reader(message->value);
    auto kind = reader.peek_kind();
    if (!kind || *kind != contract::JsonKind::OBJECT) return std::nullopt;
    if (!reader.begin_object("an object")) return std::nullopt;
    // Raw values, escapes as written: the same text written two ways only coalesces less.
    std::optional<std::string_view> entry_id, role, local_id;
    for (;;) {
        auto name = reader.next_key();
        if (!name) return std::nullopt;
        if (!*name) break;
        auto value = reader.skip_raw();
        if (!value) return std::nullopt;
        if (**name == "entryId")
            entry_id = *value;
        else if (**name == "role")
            role = *value;
        else if (**name == "localId")
            local_id = *value;
    }
    auto is_text = [](std::optional<std::string_view> raw) {
        return raw && raw->size() >= 2 && raw->front() == '"';
    };
    std::string key = std::to_string(generation);
    if (entry_id && *entry_id != "null") {
        if (!is_text(entry_id) || *entry_id == "\"\"") return std::nullopt;
        key.append("\nid:").append(*entry_id);
    } else {
        if (!is_text(role)) return std::nullopt;
        key.append("\nrole:").append(*role);
    }
    if (local_id && !is_text(local_id)) return std::nullopt;
    key.append("\nlocal:").append(local_id ? *local_id : "-");
    return key;
}

namespace {

void emit_failed(const RuntimeThreadsContext& c, const std::string& failure) {
    emit_stderr_line(*c.registry->events,
                     std::string(contract::FRAME_DELIVERY_FAILURE_PREFIX) + failure, c.generation);
}

void note_ready(const RuntimeThreadsContext& c) {
    c.flags->set_ready();
    if (auto openings = c.registry->openings->lock()) finish_session_opening(**openings, c.ticket);
    emit_status(*c.registry->events, "ready", std::nullopt, c.cwd_display, c.generation);
}

// A frame that is not a plain object (a model list to split, a value of another kind) is read
// whole and written again.
void relay_rewritten(const RuntimeThreadsContext& c, json value, std::size_t line_bytes) {
    // A frame passed on unchanged is written back at about its line's length; a rewritten
    // model list is smaller and grows its buffer as usual.
    std::size_t size_hint = is_models_answer(value) ? 0 : line_bytes;
    for (json& frame : split_models_response(std::move(value))) {
        if (frame.is_object()) frame["runtimeGeneration"] = c.generation;
        auto emitted = emit_frame(*c.registry->events, frame, size_hint);
        if (!emitted) emit_failed(c, emitted.error());
    }
}

// Whether a frame of `type` ends what the page knows of the message streaming: its end, or a turn
// or run starting or ending (the page forgets its streaming state at a turn's end).
bool ends_message(const std::optional<std::string>& type) {
    return type == "message_end" || type == "turn_start" || type == "turn_end" ||
           type == "agent_start" || type == "agent_end";
}

// Relays one agent line; answers the reader's failure text when the line is not JSON.
// `head` is the reader's own, kept between lines so its storage is reused. `in_message` is the
// reader's too: whether a message has started and not ended since, so only the updates within a
// message go as replaceable (the page, like the agent, takes them as that message's growing
// copies, and judges them alike only once it has seen the message start).
contract::Result<void> relay_line(const RuntimeThreadsContext& c, std::string_view line,
                                  FrameHead& head, bool& in_message) {
    auto object = read_frame_head(line, head);
    const bool update = object && *object && head.type == "message_update";
    const bool was_in_message = in_message;
    if (object && *object) {
        if (head.type == "message_start") in_message = true;
        if (ends_message(head.type)) in_message = false;
    }
    if (!object) return std::unexpected(std::move(object.error()));
    if (*object && head.type == "ready") note_ready(c);
    const bool may_be_models = *object && head.type == "response" &&
                               head.command == "get_available_models" && head.success == true;
    if (*object && !may_be_models) {
        auto key =
            update && was_in_message ? replaceable_update_key(head, c.generation) : std::nullopt;
        std::string text = frame_with_generation(head, c.generation);
        auto emitted =
            key ? emit_frame_replaceable(*c.registry->events, std::move(text), std::move(*key))
                : emit_frame_text(*c.registry->events, std::move(text));
        if (!emitted) emit_failed(c, emitted.error());
        return {};
    }
    auto value = contract::parse_json_text(line);
    if (!value) return std::unexpected(std::move(value.error()));
    relay_rewritten(c, std::move(*value), line.size());
    return {};
}

// Runs a thread body counted in the registry; an exception ends only this thread.
template <class Body>
void counted(const std::shared_ptr<ThreadCount>& threads, Body&& body) {
    try {
        body();
    } catch (...) {
    }
    threads->leave();
}

}  // namespace

void ruvo_stdout_reader(RuntimeThreadsContext c, platform::PipeReader output) {
    RuvoEvents& events = *c.registry->events;
    std::string line;
    FrameHead head;
    bool in_message = false;
    for (;;) {
        ReadLine read = read_agent_line(output, line);
        if (!c.flags->alive()) return;
        if (read.kind == ReadLine::Kind::END) break;
        if (read.kind == ReadLine::Kind::FAILED) {
            emit_stderr_line(events,
                             std::string(contract::STDOUT_READ_FAILURE_PREFIX) + read.failure,
                             c.generation);
            break;
        }
        if (text::trim_white_space(line).empty()) continue;
        if (read.too_long) {
            emit_stderr_line(
                events, text::fill(FRAME_LINE_TOO_LONG_TEXT, MAX_OUTPUT_LINE_BYTES, excerpt(line)),
                c.generation);
            continue;
        }
        if (!c.flags->alive()) return;
        if (auto relayed = relay_line(c, line, head, in_message); !relayed) {
            // The scan checks every byte of a frame, so a line that is not UTF-8 never passes it
            // and the line's encoding is looked at only here, not once more for every frame.
            if (!text::is_valid_utf8(line)) {
                emit_stderr_line(events,
                                 std::string(contract::STDOUT_READ_FAILURE_PREFIX) +
                                     std::string(LINE_NOT_UTF8_TEXT),
                                 c.generation);
                break;
            }
            emit_stderr_line(events, text::fill(FRAME_INVALID_TEXT, relayed.error(), excerpt(line)),
                             c.generation);
        }
    }
    output = platform::PipeReader();  // close stdout before stopping
    if (!c.flags->alive()) return;
    remove_after_output_end(c);
    emit_status(events, "exited", MESSAGE_EXITED, c.cwd_display, c.generation);
}

void ruvo_stderr_reader(RuntimeThreadsContext c, platform::PipeReader errors) {
    std::string line;
    for (;;) {
        ReadLine read = read_agent_line(errors, line);
        if (read.kind != ReadLine::Kind::LINE) break;
        if (!c.flags->alive()) break;
        // Diagnostics are read on past bytes that are not UTF-8, replaced, so that later lines
        // still arrive and the agent never blocks on a pipe nobody drains.
        if (!text::is_valid_utf8(line)) line = text::to_valid_utf8(line);
        if (text::trim_white_space(line).empty()) continue;
        emit_stderr_line(*c.registry->events, line, c.generation);
    }
}

void ruvo_ready_watchdog(RuntimeThreadsContext c) {
    if (!c.flags->wait_ready_or_gone(c.registry->ready_timeout)) return;
    if (!c.flags->alive() || c.flags->ready()) return;
    auto map = c.registry->runtimes->lock();
    if (!map) return;
    if (!c.flags->alive() || c.flags->ready()) return;
    auto found = (*map)->find(c.generation);
    if (found == (*map)->end()) return;
    auto node = (*map)->extract(found);
    RuvoRuntime runtime = std::move(node.mapped());
    runtime.flags->set_alive(false);
    (void)stop_ruvo_process(runtime.child);
    { RuvoRuntime released = std::move(runtime); }
    if (auto openings = c.registry->openings->lock()) finish_session_opening(**openings, c.ticket);
    emit_status(*c.registry->events, "error", MESSAGE_NOT_READY, c.cwd_display, c.generation);
}

void start_runtime_threads(const RuntimeThreadsContext& context, platform::PipeReader output,
                           platform::PipeReader errors) {
    auto threads = context.registry->threads;
    threads->enter();
    std::thread([context, threads, out = std::move(output)]() mutable {
        counted(threads, [&] { ruvo_stdout_reader(context, std::move(out)); });
    }).detach();
    threads->enter();
    std::thread([context, threads, err = std::move(errors)]() mutable {
        counted(threads, [&] { ruvo_stderr_reader(context, std::move(err)); });
    }).detach();
    threads->enter();
    std::thread([context, threads]() mutable {
        counted(threads, [&] { ruvo_ready_watchdog(context); });
    }).detach();
}

}  // namespace velmo::ruvo
