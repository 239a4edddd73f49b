// The model rankings: the local cache and its refresh from OpenRouter's model list.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "auto_router/auto_router.hpp"
#include "auto_router/json_members.hpp"
#include "platform/filesystem.hpp"
#include "platform/http_client.hpp"
#include "platform/key_protector.hpp"
#include "text/unicode.hpp"

namespace velmo::auto_router {

namespace {

namespace fs = std::filesystem;
using contract::Value;

// Caps a provider text at RANKED_TEXT_MAX_CHARS characters through text::first_chars, so one long
// id, name or slug cannot grow the cache without bound.
Value cut_text(const std::string& text) {
    return std::string(text::first_chars(text, RANKED_TEXT_MAX_CHARS));
}

// A price per token as the provider writes it (a decimal text), read without the locale; null
// when it does not parse whole, is not finite or is negative (negative zero counts as zero).
Value price(const Value* pricing, std::string_view key) {
    const Value* member = pricing != nullptr ? member_at(*pricing, {key}) : nullptr;
    if (member == nullptr || !member->is_string()) return nullptr;
    std::string_view text = member->get_ref<const std::string&>();
    // std::from_chars rejects a leading plus, so one plus is dropped unless a sign follows it:
    // "+0.5" becomes "0.5", while "+-1" and "++1" keep it and fail below, and a lone "+" is left
    // to fail as well.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    double parsed = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed) ||
        parsed < 0.0)
        return nullptr;
    // A text of "-0" parses to negative zero, which passes the check above because it is not below
    // zero, and is written out here as plain 0.
    return parsed == 0.0 ? 0.0 : parsed;
}

// A cache counts only with schemaVersion the integer 1 (what fetch_benchmark_catalog writes), an
// updatedAt that whole_number accepts and a benchmarks object; the categories inside are not
// checked.
bool valid_cache(const Value& cache) {
    if (!cache.is_object()) return false;
    const Value* version = member_at(cache, {"schemaVersion"});
    const Value* benchmarks = member_at(cache, {"benchmarks"});
    return version != nullptr && version->is_number_integer() && whole_number(version) == 1u &&
           whole_number(member_at(cache, {"updatedAt"})).has_value() && benchmarks != nullptr &&
           benchmarks->is_object();
}

// The valid cache at `path`, or nullopt for a missing, unreadable, oversized or invalid one.
std::optional<Value> read_cache(const fs::path& path) {
    auto content = platform::read_regular_file(path, BENCHMARK_CACHE_MAX_BYTES);
    // A truncated read means the file is larger than BENCHMARK_CACHE_MAX_BYTES; it is dropped
    // rather than parsed in part.
    if (!content || content->truncated) return std::nullopt;
    auto parsed = contract::parse_json_text(content->bytes);
    if (!parsed || !valid_cache(*parsed)) return std::nullopt;
    return std::move(*parsed);
}

// Stale past BENCHMARK_MAX_AGE_MS; a time ahead of the clock is no age, and nothing is stale
// while the clock reads a time before the epoch.
bool is_stale(const Value& cache, std::int64_t now) {
    if (now < 0) return false;
    // The dereference leans on valid_cache, which every cache from read_cache has passed, having
    // found a whole-number updatedAt.
    const std::uint64_t updated = *whole_number(member_at(cache, {"updatedAt"}));
    // now is at least zero here, so the cast keeps its value; with updated 1000 and now 500 the
    // age is 0 rather than a wrapped huge number.
    const auto current = static_cast<std::uint64_t>(now);
    const std::uint64_t age = updated >= current ? 0 : current - updated;
    return age > static_cast<std::uint64_t>(BENCHMARK_MAX_AGE_MS);
}

// refresh true or "force" always fetches, "if-stale" fetches only when stale, and false, absence,
// any other text or any other type keep the cache.
bool asks_refresh(const std::optional<Value>& refresh, bool stale) {
    if (!refresh) return false;
    if (refresh->is_boolean()) return refresh->get<bool>();
    if (!refresh->is_string()) return false;
    const auto& text = refresh->get_ref<const std::string&>();
    return text == "force" || (text == "if-stale" && stale);
}

// One category's rankings from the provider.
Result<Value> fetch_category(platform::HttpClient& client, const RouterContext& context,
                             std::string_view key, const BenchmarkCategory& category) {
    platform::HttpRequest request;
    request.url = context.config.origin + std::string(MODELS_PATH) +
                  "?sort=" + std::string(category.sort) + "&limit=1000&output_modalities=text";
    // The key is copied into the request and the copy is wiped right after the fetch, whether or
    // not the fetch succeeded.
    request.bearer_token = std::string(key);
    auto response = client.fetch(request, RANKING_MAX_BODY_BYTES);
    platform::wipe_secret(*request.bearer_token);
    if (!response) {
        // With headers received the reply broke part way and counts as invalid; with no head
        // received it is a fetch failure; both texts name the category.
        return std::unexpected(
            text::fill(response.error().head_received ? RANKING_INVALID_TEXT : RANKING_FETCH_TEXT,
                       category.name));
    }
    // The body is judged before the status: an HTML error page is an invalid response.
    auto body = contract::parse_json_text(response->body);
    if (!body) return std::unexpected(text::fill(RANKING_INVALID_TEXT, category.name));
    const long status = response->head.status;
    if (status < 200 || status > 299)
        return std::unexpected(text::fill(RANKING_HTTP_TEXT, status, category.name));
    // A 2xx reply still fails without a data array; an empty array gives an empty ranking, not a
    // failure.
    const Value* data = member_at(*body, {"data"});
    if (data == nullptr || !data->is_array())
        return std::unexpected(text::fill(RANKING_MISSING_TEXT, category.name));
    return parse_ranked_models(*data, category.sort);
}

}  // namespace

Value parse_ranked_models(const Value& data, std::string_view sort) {
    Value ranked = Value::array();
    // Only the first BENCHMARK_LIST_LIMIT entries are looked at, and entries skipped inside that
    // span still use up places.
    const std::size_t count = std::min<std::size_t>(data.size(), BENCHMARK_LIST_LIMIT);
    for (std::size_t index = 0; index < count; ++index) {
        const Value& entry = data[index];
        const Value* id = member_at(entry, {"id"});
        const Value* name = member_at(entry, {"name"});
        // An entry without a string id and name is left out but its position still counts, so if
        // the second of three lacks a name the ranks kept are 1 and 3.
        if (id == nullptr || !id->is_string() || name == nullptr || !name->is_string()) continue;
        const Value* slug = member_at(entry, {"canonical_slug"});
        const Value* pricing = member_at(entry, {"pricing"});
        const Value* parameters = member_at(entry, {"supported_parameters"});
        const auto context_length = whole_number(member_at(entry, {"context_length"}));
        // reasoning is true only when supported_parameters is an array holding the exact string
        // "reasoning".
        const bool reasoning =
            parameters != nullptr && parameters->is_array() &&
            std::any_of(parameters->begin(), parameters->end(), [](const Value& parameter) {
                return parameter.is_string() &&
                       parameter.get_ref<const std::string&>() == "reasoning";
            });
        // A missing or mistyped slug, price or context length becomes null instead of dropping the
        // entry.
        ranked.push_back(Value{
            {"canonicalSlug", slug != nullptr && slug->is_string()
                                  ? cut_text(slug->get_ref<const std::string&>())
                                  : Value(nullptr)},
            {"completionUsdPerToken", price(pricing, "completion")},
            {"contextLength", context_length ? Value(*context_length) : Value(nullptr)},
            {"id", cut_text(id->get_ref<const std::string&>())},
            {"name", cut_text(name->get_ref<const std::string&>())},
            {"promptUsdPerToken", price(pricing, "prompt")},
            {"rank", static_cast<std::uint64_t>(index + 1)},
            {"reasoning", reasoning},
            {"sort", sort},
        });
    }
    return ranked;
}

Result<Value> fetch_benchmark_catalog(const RouterContext& context, std::string_view key) {
    platform::HttpClientOptions options;
    // The head limit also bounds the connection; this one client serves every category's request
    // in turn.
    options.connect_timeout = context.config.rankings_head_limit;
    options.head_timeout = context.config.rankings_head_limit;
    options.body_timeout = context.config.rankings_body_limit;
    options.protocols = "https";
    options.ca_file = context.config.ca_file;
    options.environment = context.env;
    auto client = platform::HttpClient::create(std::move(options));
    if (!client) return std::unexpected(std::string(RANKINGS_CLIENT_TEXT));
    Value benchmarks = Value::object();
    // Categories are fetched one after another and the first failure ends the whole refresh, so no
    // partial catalog is returned or written.
    for (const BenchmarkCategory& category : BENCHMARK_CATEGORIES) {
        auto ranked = fetch_category(*client, context, key, category);
        if (!ranked) return std::unexpected(std::move(ranked.error()));
        benchmarks[std::string(category.name)] = std::move(*ranked);
    }
    // A clock before the epoch is written as updatedAt 0, which keeps the value a whole number
    // that valid_cache accepts.
    const std::int64_t now = context.clock->wall_now_millis();
    return Value{{"benchmarks", std::move(benchmarks)},
                 {"schemaVersion", 1},
                 {"source", BENCHMARK_SOURCE},
                 {"updatedAt", static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0))}};
}

Result<BenchmarkReply> load_benchmark_rankings(const RouterContext& context,
                                               const std::optional<Value>& refresh) {
    auto key_path = router_key_path(context.env);
    if (!key_path) return std::unexpected(std::string(RANKINGS_NO_FOLDER_TEXT));
    const fs::path folder = key_path->parent_path();
    const fs::path cache_path = folder / BENCHMARK_CACHE_FILE_NAME;
    const std::int64_t now = context.clock->wall_now_millis();

    BenchmarkReply reply;
    reply.catalog = read_cache(cache_path);
    // No cache at all counts as stale, so "if-stale" then fetches.
    reply.stale = !reply.catalog || is_stale(*reply.catalog, now);
    // Without a refresh asked for, the reply is the cache alone and read_router_key is never
    // called, so no keyring request is made.
    if (!asks_refresh(refresh, reply.stale)) return reply;

    auto read = read_router_key(context.env);
    if (!read) return std::unexpected(std::move(read.error()));
    // A key store that reads fine but holds no key is its own failure, distinct from the errors of
    // reading it.
    if (!*read) return std::unexpected(std::string(RANKINGS_NO_KEY_TEXT));
    auto catalog = fetch_benchmark_catalog(context, **read);
    // The clear key is wiped once the fetch is over, before its result is looked at.
    platform::wipe_secret(**read);
    // A failed fetch returns only the error; the cache read above is not returned alongside it.
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    // The folder is made only after a fetch succeeded, so a failed refresh creates nothing on
    // disk.
    if (!make_router_folder(folder)) return std::unexpected(std::string(RANKINGS_FOLDER_TEXT));
    // A whole new file or the old one: an interrupted write never leaves a broken cache.
    if (!platform::write_file_atomic(cache_path, contract::to_compact(*catalog), 0600))
        return std::unexpected(std::string(RANKINGS_WRITE_TEXT));
    reply.catalog = std::move(*catalog);
    reply.stale = false;
    return reply;
}

}  // namespace velmo::auto_router
