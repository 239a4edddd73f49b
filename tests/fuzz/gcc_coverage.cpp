// Lets libFuzzer drive code that GCC compiled (Debian's clang 14 cannot build
// std::expected of GCC 12's library): GCC's -fsanitize-coverage=trace-pc
// calls land here and are folded, by return address, into one table of 8-bit
// counters that libFuzzer reads as coverage. trace-cmp hooks need no shim.
// Remove once clang can build this code (Clang 16 or later).
// Compile this file without coverage instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {
constexpr std::size_t SLOTS = 1 << 16;
alignas(64) std::uint8_t counters[SLOTS];

__attribute__((constructor)) void register_counters() {
    __sanitizer_cov_8bit_counters_init(counters, counters + SLOTS);
}
}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++counters[(pc ^ (pc >> 16)) % SLOTS];
}

// Float comparisons carry no useful hints for libFuzzer, which lacks these.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
