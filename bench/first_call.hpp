// The first call of a fresh process, for benchmarks: what a user meets on the first open after
// a start, which a benchmark loop of many calls hides (the allocator, the page cache of the
// process and the library's first-use work are all warm by the second call).
//
// A benchmark executable re-runs itself with FIRST_CALL_FLAG and the name of one piece of work;
// that child does whatever setup it needs untimed, times the one call on its own thread and
// prints the times; the parent alternates the operation's child and the bare work's child,
// swapping which goes first every round, and compares medians. Header-only; benchmarks only.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace velmo::bench {

inline constexpr std::string_view FIRST_CALL_FLAG = "--first-call";

struct FirstCallTimes {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of the calling thread, user and system
    long faults = 0;  // minor page faults of the process during the call
};

inline double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// In the child: times `call` once and prints "<wall> <cpu> <faults>" for the parent.
inline int print_first_call(const std::function<void()>& call) {
    const long faults_before = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    call();
    const double cpu = thread_cpu_seconds() - cpu_start;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.9f %.9f %ld\n", wall, cpu, minor_faults() - faults_before);
    return 0;
}

// Runs this executable again with FIRST_CALL_FLAG followed by `args` and reads its times.
inline FirstCallTimes first_call_in_fresh_process(const std::vector<std::string>& args) {
    platform::Command command;
    command.program = "/proc/self/exe";
    command.args.emplace_back(FIRST_CALL_FLAG);
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env = platform::Environment::from_process();
    auto run = platform::run_capture(command, {});
    FirstCallTimes times;
    if (!run || !run->status.success() ||
        std::sscanf(run->stdout_text.c_str(), "%lf %lf %ld", &times.wall, &times.cpu,
                    &times.faults) != 3) {
        std::fprintf(stderr, "first call %s failed: %s\n", args.empty() ? "" : args[0].c_str(),
                     run ? (run->stdout_text + run->stderr_text).c_str() : run.error().c_str());
        std::abort();
    }
    return times;
}

// Each iteration runs the bare work and the operation once, each as the first call of its own
// fresh process, in turns (which goes first swaps every iteration). Counters: the medians'
// "first_ratio" (wall) and "first_cpu_ratio" (the thread's processor time, the figure to read
// on a loaded machine), "first_bare_ms" and the page faults of each side's call.
inline void run_first_calls(benchmark::State& state, const std::vector<std::string>& bare_args,
                            const std::vector<std::string>& operation_args) {
    std::vector<FirstCallTimes> bare, operation;
    bool bare_first = true;
    for (auto _ : state) {
        if (bare_first) bare.push_back(first_call_in_fresh_process(bare_args));
        operation.push_back(first_call_in_fresh_process(operation_args));
        if (!bare_first) bare.push_back(first_call_in_fresh_process(bare_args));
        bare_first = !bare_first;
        state.SetIterationTime(operation.back().wall);
    }
    auto median = [](const std::vector<FirstCallTimes>& runs, auto field) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(static_cast<double>(run.*field));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["first_bare_ms"] = median(bare, &FirstCallTimes::wall) * 1e3;
    state.counters["first_ratio"] =
        median(operation, &FirstCallTimes::wall) / median(bare, &FirstCallTimes::wall);
    state.counters["first_cpu_ratio"] =
        median(operation, &FirstCallTimes::cpu) / median(bare, &FirstCallTimes::cpu);
    state.counters["faults"] = median(operation, &FirstCallTimes::faults);
    state.counters["bare_faults"] = median(bare, &FirstCallTimes::faults);
}

}  // namespace velmo::bench
