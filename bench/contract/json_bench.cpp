// JSON read and write through our engine against nlohmann's own parse and
// dump, over ~10 MB of synthetic agent frames and stored messages (one JSON
// text a line, as the frame relay and the message store see them). Prints,
// after the usual table, each operation's time ratio ours / nlohmann.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "contract/json.hpp"

namespace {

using velmo::contract::Value;

// Whole words and a space are appended until the length is reached, so the text can overrun it by
// one word. For example, length 40 stops at the first size of 40 or more. The words include
// quotes, backslashes, newlines, tabs and multibyte UTF-8, so the writer must escape and the
// reader unescape.
std::string pick_text(std::mt19937_64& rng, std::size_t length) {
    static const char* const WORDS[] = {
        "arquivo", "função", "teste",  "erro",     "\"citação\"", "caminho/para", "linha\n",
        "tab\t",   "ok",     "résumé", "→",        "🙂",        "const x = 1;", "{braces}",
        "\\path",  "valor",  "sessão", "compilar", "build",       "<tag>"};
    std::string out;
    while (out.size() < length) {
        out += WORDS[rng() % std::size(WORDS)];
        out += ' ';
    }
    return out;
}

// The frame has one to four content parts. Each part has a one-in-three chance to be a toolCall
// with a nested arguments object; otherwise it is a text of 40 to 439 bytes. Usage mixes integers
// with a double.
Value agent_frame(std::mt19937_64& rng, int seq) {
    Value content = Value::array();
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < parts; ++i) {
        if (rng() % 3 == 0) {
            content.push_back({{"type", "toolCall"},
                               {"id", "call_" + std::to_string(rng() % 100000)},
                               {"name", "bash"},
                               {"arguments", {{"command", pick_text(rng, 40)}, {"timeout", 120}}}});
        } else {
            content.push_back({{"type", "text"}, {"text", pick_text(rng, 40 + rng() % 400)}});
        }
    }
    return {{"type", "message_update"},
            {"seq", seq},
            {"message",
             {{"role", "assistant"},
              {"content", content},
              {"usage",
               {{"input", rng() % 200000},
                {"output", rng() % 8000},
                {"cost", static_cast<double>(rng() % 100000) / 1e6},
                {"cacheRead", 0}}},
              {"timestamp", 1760000000000 + static_cast<std::int64_t>(rng() % 1000000)}}}};
}

// The content is 100 to 1,599 bytes, beside an empty array and a nested meta object that holds a
// double.
Value stored_message(std::mt19937_64& rng, int index) {
    return {{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + index)},
            {"role", rng() % 2 ? "user" : "assistant"},
            {"createdAt", 1760000000000 + index * 1000},
            {"content", pick_text(rng, 100 + rng() % 1500)},
            {"attachments", Value::array()},
            {"meta", {{"model", "provider/model-x"}, {"thinking", "medium"}, {"latency", 1.25}}}};
}

// lines[i] is the compact text of values[i]; bytes is the sum of the line sizes.
struct Corpus {
    std::vector<std::string> lines;
    std::vector<Value> values;
    std::size_t bytes = 0;
};

const Corpus& corpus() {
    // Built once with the fixed seed 42, so every run sees the same corpus. Even i gives a stored
    // message and odd i an agent frame. The loop stops once bytes reaches 10 MiB, so the last line
    // may pass it.
    static const Corpus c = [] {
        Corpus out;
        std::mt19937_64 rng(42);
        for (int i = 0; out.bytes < 10u * 1024 * 1024; ++i) {
            Value v = i % 2 ? agent_frame(rng, i) : stored_message(rng, i);
            out.lines.push_back(velmo::contract::to_compact(v));
            out.bytes += out.lines.back().size();
            out.values.push_back(std::move(v));
        }
        return out;
    }();
    return c;
}

void BM_ReadOurs(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const auto& line : c.lines) {
            auto v = velmo::contract::parse_json_text(line);
            benchmark::DoNotOptimize(v);
        }
    }
    // Bytes processed is the corpus size times the iterations, the same figure for both readers.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

void BM_ReadNlohmann(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const auto& line : c.lines) {
            auto v = Value::parse(line);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

void BM_WriteOurs(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const auto& v : c.values) {
            auto text = velmo::contract::to_compact(v);
            benchmark::DoNotOptimize(text);
        }
    }
    // Both writers report the corpus byte count, so dump's throughput is measured against our
    // text's length even if its own text differs.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

void BM_WriteNlohmann(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const auto& v : c.values) {
            auto text = v.dump();
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteNlohmann)->Unit(benchmark::kMillisecond);

// Console output plus the real time per iteration of every run, by name.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Only per-iteration runs are kept, not aggregates such as mean or median; a later run of the
    // same name overwrites the earlier time.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const char* label, const std::string& ours,
                     const std::string& reference) const {
        const auto a = times_.find(ours);
        const auto b = times_.find(reference);
        // Nothing is printed when either benchmark did not run, for example when filtered out, or
        // when the reference time is not positive.
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("%s time ratio ours/nlohmann: %.2f\n", label, a->second / b->second);
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Printing the corpus size builds the corpus here, before any benchmark, so its construction
    // is never timed.
    std::printf("corpus: %zu lines, %zu bytes\n", corpus().lines.size(), corpus().bytes);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios are printed only after every benchmark has reported its times to the reporter.
    reporter.print_ratio("read", "BM_ReadOurs", "BM_ReadNlohmann");
    reporter.print_ratio("write", "BM_WriteOurs", "BM_WriteNlohmann");
    benchmark::Shutdown();
    return 0;
}
