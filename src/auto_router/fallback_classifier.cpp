// The fallback classifier: the prompt's tier from a model run once through the agent.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "auto_router/auto_router.hpp"
#include "platform/app_paths.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velmo::auto_router {

namespace {

namespace fs = std::filesystem;

// The agent's working folder: private to this user (a shared temporary folder would let another
// user plant files the agent loads) and removed with everything in it at the end of the call.
class WorkFolder {
  public:
    // Each step's error text is passed on unchanged; classify_with_fallback_model drops it and
    // reports its own start text instead. The new folder sits inside the private temporary folder
    // that platform::ensure_private_temp_dir returns for these paths, and its name begins with
    // "classify-".
    static Result<WorkFolder> make(const platform::Environment& env) {
        auto paths = platform::AppPaths::from_environment(env);
        if (!paths) return std::unexpected(std::move(paths.error()));
        auto parent = platform::ensure_private_temp_dir(*paths);
        if (!parent) return std::unexpected(std::move(parent.error()));
        auto folder = platform::create_private_dir(*parent, "classify-");
        if (!folder) return std::unexpected(std::move(folder.error()));
        return WorkFolder(std::move(*folder));
    }
    // The source's path is emptied, so only the new owner's destructor removes the folder.
    // Assignment is deleted, so no held path is ever overwritten without being removed.
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    // An empty path means the object was moved from, so there is nothing to remove; removal errors
    // are dropped because a destructor has no way to report them.
    ~WorkFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

}  // namespace

// Sessions, tools, extensions, skills, rules and LSP are all switched off, so the agent answers
// only from the system prompt and the prompt. The prompt is the last argument. One that starts
// with '-' gets a leading space so it is not read as an option: "-v please" is passed as " -v
// please".
std::vector<std::string> fallback_arguments(std::string_view model, const std::string& work_dir,
                                            std::string_view trimmed_prompt) {
    return {"--no-session",
            "--no-tools",
            "--no-extensions",
            "--no-skills",
            "--no-rules",
            "--no-lsp",
            "--thinking",
            "low",
            "--model",
            std::string(model),
            "--system-prompt",
            std::string(FALLBACK_CLASSIFIER_PROMPT),
            "--print",
            "--mode",
            "text",
            "--cwd",
            work_dir,
            trimmed_prompt.starts_with('-') ? " " + std::string(trimmed_prompt)
                                            : std::string(trimmed_prompt)};
}

// The '{' positions are walked from last to first. Each span runs from a '{' to the first '}'
// after it and is parsed as JSON, and the first object whose "tier" is one of the three names
// wins. That makes it the one latest in the output: for `{"tier":"big"} then {"tier":"light"}`,
// the result is "light".
std::optional<std::string> find_fallback_tier(std::string_view output) {
    const std::string_view tiers[] = {"light", "standard", "complex"};
    for (std::size_t open = output.rfind('{'); open != std::string_view::npos;
         open = open == 0 ? std::string_view::npos : output.rfind('{', open - 1)) {
        const std::size_t close = output.find('}', open);
        if (close == std::string_view::npos) continue;
        auto parsed = contract::parse_json_text(output.substr(open, close - open + 1));
        if (!parsed || !parsed->is_object()) continue;
        auto tier = parsed->find("tier");
        if (tier == parsed->end() || !tier->is_string()) continue;
        const auto& text = tier->get_ref<const std::string&>();
        if (std::find(std::begin(tiers), std::end(tiers), text) != std::end(tiers)) return text;
    }
    return std::nullopt;
}

Result<AutoRouteDecision> classify_with_fallback_model(std::string_view prompt,
                                                       std::string_view model,
                                                       const RouterContext& context) {
    // The model name must contain a '/' and be at most FALLBACK_MODEL_MAX_BYTES long; otherwise
    // nothing is started.
    if (model.find('/') == std::string_view::npos || model.size() > FALLBACK_MODEL_MAX_BYTES)
        return std::unexpected(std::string(FALLBACK_MODEL_TEXT));
    const std::string_view trimmed = text::trim_white_space(prompt);
    // A prompt is refused when it is empty after trimming, or when it has more than
    // MAX_PROMPT_CHARS characters: first_chars then returns fewer bytes than the whole. The length
    // is measured on the untrimmed prompt.
    if (trimmed.empty() || text::first_chars(prompt, MAX_PROMPT_CHARS).size() < prompt.size())
        return std::unexpected(std::string(FALLBACK_PROMPT_TEXT));
    // A NUL byte cannot be carried inside a process argument, so such a prompt is refused before
    // anything is started.
    if (trimmed.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(FALLBACK_NUL_TEXT));
    auto agent = ruvo::find_ruvo_binary(ruvo::RuvoSystem{context.env}, std::nullopt);
    if (!agent) return std::unexpected(std::move(agent.error()));
    auto folder = WorkFolder::make(context.env);
    if (!folder) return std::unexpected(std::string(FALLBACK_START_TEXT));

    // The clock starts before the run, so durationMs covers the agent's run and the parsing that
    // follows.
    const auto start = std::chrono::steady_clock::now();
    platform::Command command;
    command.program = agent->binary;
    command.args = fallback_arguments(model, folder->path().string(), trimmed);
    command.env = context.env;
    command.cwd = folder->path();
    // stdout is capped at FALLBACK_OUTPUT_READ_BYTES and stderr at FALLBACK_STDERR_BYTES, and the
    // run's time limit comes from the router settings.
    platform::CaptureLimits limits;
    limits.time_limit = context.config.fallback_time_limit;
    limits.max_stdout_bytes = FALLBACK_OUTPUT_READ_BYTES;
    limits.max_stderr_bytes = FALLBACK_STDERR_BYTES;
    // An agent that answered and ended is done, even while something it started holds its
    // output open; whatever it left running is killed.
    limits.end_with_child = true;
    auto run = platform::run_capture_staged(command, limits);
    if (!run) {
        // START and WATCH failures each get their own text. READ, and any stage this switch does
        // not name, fall through to the read text.
        switch (run.error().stage) {
            case platform::CaptureStage::START:
                return std::unexpected(std::string(FALLBACK_START_TEXT));
            case platform::CaptureStage::WATCH:
                return std::unexpected(std::string(FALLBACK_WATCH_TEXT));
            case platform::CaptureStage::READ:
                break;
        }
        return std::unexpected(std::string(FALLBACK_READ_TEXT));
    }
    // A timeout is checked first, so an agent that was stopped at the time limit reports the
    // timeout rather than a stdout overflow or its exit status.
    if (run->timed_out) return std::unexpected(std::string(FALLBACK_TIMEOUT_TEXT));
    if (run->overflow == platform::CaptureStream::STDOUT)
        return std::unexpected(std::string(FALLBACK_OUTPUT_LIMIT_TEXT));
    if (!run->status.success())
        return std::unexpected(text::fill(FALLBACK_EXIT_TEXT, run->status.code_or_signal()));
    // The output is made valid UTF-8 before anything else, and the size limit is checked on that
    // converted text, separately from the read cap set above.
    const std::string output = text::to_valid_utf8(run->stdout_text);
    if (output.size() > FALLBACK_OUTPUT_MAX_BYTES)
        return std::unexpected(std::string(FALLBACK_OUTPUT_LIMIT_TEXT));
    auto tier = find_fallback_tier(output);
    if (!tier) return std::unexpected(std::string(FALLBACK_NO_TIER_TEXT));

    // The model's answer is both the tier used and the proposed tier, and the benchmark category
    // is always the default one.
    AutoRouteDecision decision;
    decision.tier = *tier;
    decision.proposedTier = std::move(*tier);
    decision.benchmarkCategory = std::string(DEFAULT_CATEGORY);
    decision.durationMs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    decision.model = std::string(model);
    decision.source = std::string(FALLBACK_SOURCE);
    return decision;
}

}  // namespace velmo::auto_router
