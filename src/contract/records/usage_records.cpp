/*
 * Gives non-template entry points for reading usage data: each hands its reader to the JsonCodec
 * of its target type, and read_raw_usage parses a whole text through read_json_text.
 */
#include "contract/records/usage_records.hpp"

namespace velmo::contract {

Result<std::optional<std::int64_t>> read_optional_usage_time(JsonReader& reader) {
    return JsonCodec<std::optional<std::int64_t>>::read(reader);
}

Result<std::vector<RawVendorReport>> read_vendor_reports(JsonReader& reader) {
    return JsonCodec<std::vector<RawVendorReport>>::read(reader);
}

Result<std::vector<AccountWithoutUsage>> read_accounts_without_usage(JsonReader& reader) {
    return JsonCodec<std::vector<AccountWithoutUsage>>::read(reader);
}

Result<RawUsage> read_raw_usage(std::string_view output) {
    return read_json_text<RawUsage>(output);
}

}  // namespace velmo::contract
