/*
 * Reads the benchmark argument. A null pointer gives no request without parsing, and a present
 * value goes to the optional reader.
 */
#include "contract/records/provider_records.hpp"

namespace velmo::contract {

Result<std::optional<BenchmarkRequest>> read_benchmark_argument(const Value* argument) {
    if (argument == nullptr) return std::optional<BenchmarkRequest>{};
    return read_json_value<std::optional<BenchmarkRequest>>(*argument);
}

}  // namespace velmo::contract
