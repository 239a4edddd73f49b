// `catalog_list`: the sidebar's projects and sessions with search, filters and orders.
#include <algorithm>
#include <numeric>
#include <span>
#include <thread>
#include <unordered_set>

#include "catalog/catalog.hpp"
#include "catalog/index_build.hpp"
#include "catalog/message_index.hpp"
#include "catalog/paths.hpp"
#include "catalog/rows.hpp"
#include "catalog/search_connection.hpp"
#include "contract/json.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {

namespace {

constexpr std::int64_t DAY_MILLIS = 86'400'000;

enum class Order { NAME_ASC, NAME_DESC, CREATED_ASC, CREATED_DESC, UPDATED_ASC, UPDATED_DESC };

struct ResolvedRequest {
    std::string query;  // trimmed and lower-cased; empty = no search
    std::string scope;
    Order project_order = Order::NAME_ASC;
    Order session_order = Order::UPDATED_DESC;
    bool include_archived = false;
    std::optional<std::int64_t> date_start;  // set only when a date filter is active
    bool date_on_projects = false;
    bool date_on_sessions = false;
    bool date_uses_created = false;
};

Order project_order_of(std::string_view value) {
    if (value == "name_desc") return Order::NAME_DESC;
    if (value == "created_asc") return Order::CREATED_ASC;
    if (value == "created_desc") return Order::CREATED_DESC;
    if (value == "updated_asc") return Order::UPDATED_ASC;
    if (value == "updated_desc") return Order::UPDATED_DESC;
    return Order::NAME_ASC;
}

Order session_order_of(std::string_view value) {
    if (value == "title_asc") return Order::NAME_ASC;
    if (value == "title_desc") return Order::NAME_DESC;
    if (value == "created_asc") return Order::CREATED_ASC;
    if (value == "created_desc") return Order::CREATED_DESC;
    if (value == "updated_asc") return Order::UPDATED_ASC;
    return Order::UPDATED_DESC;
}

// The project and session orders that `sort` supplies when the request leaves them out.
std::pair<std::string_view, std::string_view> orders_of_sort(std::string_view sort) {
    if (sort == "project_name_desc") return {"name_desc", "updated_desc"};
    if (sort == "project_newest") return {"created_desc", "updated_desc"};
    if (sort == "project_oldest") return {"created_asc", "updated_desc"};
    if (sort == "session_oldest") return {"name_asc", "updated_asc"};
    return {"name_asc", "updated_desc"};
}

ResolvedRequest resolve(const ListCatalogRequest& request, std::int64_t now) {
    ResolvedRequest out;
    out.query = text::unicode_lower(text::trim_white_space(request.query.value_or("")));
    out.scope = request.scope.value_or("all");
    auto [project_default, session_default] =
        orders_of_sort(request.sort.value_or("project_name_asc"));
    out.project_order =
        project_order_of(request.projectSort.value_or(std::string(project_default)));
    out.session_order =
        session_order_of(request.sessionSort.value_or(std::string(session_default)));
    out.include_archived = request.includeArchived.value_or(false);

    std::string range = request.dateRange.value_or("all");
    std::optional<std::int64_t> span;
    if (range == "today") span = DAY_MILLIS;
    if (range == "7d") span = 7 * DAY_MILLIS;
    if (range == "30d") span = 30 * DAY_MILLIS;
    std::string field = request.dateField.value_or("session_updated");
    out.date_on_projects = field.starts_with("project_");
    out.date_on_sessions = field.starts_with("session_");
    out.date_uses_created = field == "project_created" || field == "session_created";
    if (span && (out.date_on_projects || out.date_on_sessions)) out.date_start = now - *span;
    return out;
}

bool contains(std::string_view haystack_lower, std::string_view needle) {
    return haystack_lower.find(needle) != std::string_view::npos;
}

// True when the query is empty, the session's title lower-cased contains it, or the session is
// among the message hits; on a row viewed in place, `key` being scratch space for the lookup.
bool session_matches_query(const ResolvedRequest& request,
                           const std::unordered_set<std::string>& hits,
                           const SessionRowView& session, std::string& key) {
    if (request.query.empty()) return true;
    if (contains(text::unicode_lower(session.title), request.query)) return true;
    key.assign(session.id);
    return hits.contains(key);
}

// True when the session passes the archive and session date criteria of the request.
bool session_in_criteria(const ResolvedRequest& request, bool archived, std::int64_t created_at,
                         std::int64_t updated_at) {
    if (archived && !request.include_archived) return false;
    if (request.date_start && request.date_on_sessions &&
        (request.date_uses_created ? created_at : updated_at) < *request.date_start) {
        return false;
    }
    return true;
}

// The sessions of one project among the rows kept in the search's snapshot, by the same
// criteria as the roads that read them (the query too when `only_matching`).
std::vector<const SessionRows::Row*> kept_sessions_of(std::span<const SessionRows::Row> rows,
                                                      const ResolvedRequest& request,
                                                      bool only_matching,
                                                      const std::unordered_set<std::string>& hits) {
    std::vector<const SessionRows::Row*> sessions;
    std::string key;
    for (const auto& row : rows) {
        if (!session_in_criteria(request, row.archived, row.created_at, row.updated_at)) continue;
        if (only_matching && !contains(row.title_lower, request.query)) {
            key.assign(row.id);
            if (!hits.contains(key)) continue;
        }
        sessions.push_back(&row);
    }
    return sessions;
}

void retain_sessions_in_date_range(std::vector<SessionRecord>& sessions, bool use_created,
                                   std::int64_t start) {
    std::erase_if(sessions, [&](const SessionRecord& s) {
        return (use_created ? s.createdAt : s.updatedAt) < start;
    });
}

// The sessions a message query keeps, read without their message counts, which are added
// afterwards: a query that finds a few sessions of a large catalogue must not count the
// messages of all the others. Every row is still checked whole, so a damaged row fails the
// listing as the counted read would, but only a kept one is copied into a record. Both
// statements are prepared once per listing and run on the kept search connection where there
// is one, whose mapped file and warm cache spare a read of each page through a system call,
// inside one read transaction (the search's own, when the listing began it there): a
// statement outside one begins and ends its own, checking the file and the write-ahead log
// each time. The counts come from the search's message-to-session map when it was brought in
// step in that transaction, else from counting each kept session's messages.
class UncountedSessions {
  public:
    explicit UncountedSessions(Connection& db) : db_(db) {}

    // The sessions of `project_id` for which `keep(view)` holds, in the database's order.
    template <class Keep>
    Result<std::vector<SessionRecord>> read(std::string_view project_id, Keep&& keep) {
        if (auto begun = begin_reading(); !begun) return std::unexpected(begun.error());
        if (!rows_) {
            auto rows =
                db_.prepare(std::string(SESSION_COLUMNS_UNCOUNTED) + " WHERE s.project_id = ?1");
            if (!rows) return std::unexpected(rows.error());
            rows_.emplace(std::move(*rows));
        }
        rows_->reset();
        rows_->bind(1, project_id);
        std::vector<SessionRecord> sessions;
        for (;;) {
            auto row = rows_->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto view = view_session_row(*rows_);
            if (!view) return std::unexpected(view.error());
            if (!keep(*view)) continue;
            auto session = map_session_row(*rows_);
            if (!session) return std::unexpected(session.error());
            sessions.push_back(std::move(*session));
        }
        rows_->reset();
        return sessions;
    }

    Result<void> count_messages(std::vector<SessionRecord>& sessions,
                                const MessageSessionMap* counted_in_snapshot) {
        if (counted_in_snapshot != nullptr) {
            for (auto& session : sessions) {
                session.messageCount = counted_in_snapshot->messages_of(session.id);
            }
            return {};
        }
        if (auto begun = begin_reading(); !begun) return begun;
        if (!count_) {
            auto count = db_.prepare(SESSION_MESSAGE_COUNT);
            if (!count) return std::unexpected(count.error());
            count_.emplace(std::move(*count));
        }
        for (auto& session : sessions) {
            count_->reset();
            count_->bind(1, session.id);
            auto counted = count_->step();
            if (!counted) return std::unexpected(counted.error());
            auto count = *counted ? count_->integer(0) : Result<std::int64_t>(0);
            if (!count) return std::unexpected(count.error());
            session.messageCount = *count;
        }
        count_->reset();
        return {};
    }

  private:
    Result<void> begin_reading() {
        if (reading_ || db_.in_transaction()) return {};
        auto begun = Transaction::begin(db_);
        if (!begun) return std::unexpected(begun.error());
        reading_.emplace(std::move(*begun));
        return {};
    }

    Connection& db_;
    std::optional<Transaction> reading_;  // declared first: ends after the statements
    std::optional<Statement> rows_;
    std::optional<Statement> count_;
};

// What a listing orders its items by, besides their names.
struct SortFields {
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::string_view id;
};

// Stable sort of items by `order` with the id as ascending tie-break in every direction. Text
// keys are compared as the bytes of their full Unicode lower-case forms (`lower_name_of`),
// taken once per item; `fields_of` gives the rest.
template <class T, class Fields, class LowerName>
void sort_records(std::vector<T>& items, Order order, Fields&& fields_of,
                  LowerName&& lower_name_of) {
    if (items.size() < 2) return;
    std::vector<std::size_t> index(items.size());
    std::iota(index.begin(), index.end(), 0);
    std::vector<std::string> keys;
    if (order == Order::NAME_ASC || order == Order::NAME_DESC) {
        keys.reserve(items.size());
        for (const auto& item : items) keys.push_back(lower_name_of(item));
    }
    auto time_of = [&](std::size_t i) {
        const SortFields fields = fields_of(items[i]);
        return (order == Order::CREATED_ASC || order == Order::CREATED_DESC) ? fields.created_at
                                                                             : fields.updated_at;
    };
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        int primary = 0;
        switch (order) {
            case Order::NAME_ASC:
                primary = keys[a].compare(keys[b]);
                break;
            case Order::NAME_DESC:
                primary = keys[b].compare(keys[a]);
                break;
            case Order::CREATED_ASC:
            case Order::UPDATED_ASC:
                primary = time_of(a) < time_of(b) ? -1 : (time_of(a) > time_of(b) ? 1 : 0);
                break;
            case Order::CREATED_DESC:
            case Order::UPDATED_DESC:
                primary = time_of(a) > time_of(b) ? -1 : (time_of(a) < time_of(b) ? 1 : 0);
                break;
        }
        if (primary != 0) return primary < 0;
        return fields_of(items[a]).id < fields_of(items[b]).id;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (std::size_t i : index) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// Connections that search slices of the rows beside the kept one: up to three, leaving a
// processor to the rest of the application.
std::size_t search_helper_count() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors <= 2 ? 0 : std::min<std::size_t>(3, processors - 2);
}

// One project of a listing as the criteria leave it, in its order: its record, whose sessions
// are those read by the other roads, or else the kept rows of its sessions (which stay valid
// under the read lock the listing holds).
struct ListedProject {
    ProjectRecord record;
    std::vector<const SessionRows::Row*> kept;
};

SortFields record_fields(const SessionRecord& s) {
    return {s.createdAt, s.updatedAt, s.id};
}
std::string lower_title(const SessionRecord& s) {
    return text::unicode_lower(s.title);
}
SortFields row_fields(const SessionRows::Row* row) {
    return {row->created_at, row->updated_at, row->id};
}
const std::string& lower_title_of_row(const SessionRows::Row* row) {
    return row->title_lower;
}

// The listing of the projects, counted where every listing is.
CatalogListing listing_of(std::vector<ListedProject> listed) {
    std::vector<ProjectRecord> projects;
    projects.reserve(listed.size());
    for (auto& project : listed) projects.push_back(std::move(project.record));
    return contract::make_catalog_listing(std::move(projects));
}

// The records of the kept sessions of a project, read back from their texts.
Result<void> add_kept_records(ListedProject& project) {
    for (const auto* row : project.kept) {
        auto record = contract::read_json_text<SessionRecord>(row->json);
        if (!record) return std::unexpected(record.error());
        project.record.sessions.push_back(std::move(*record));
    }
    project.kept.clear();
    return {};
}

// The projects and sessions the request keeps, in its orders: what catalog_list and
// catalog_list_text write, each in its own form.
Result<std::vector<ListedProject>> list_projects(const CatalogState& state,
                                                 const ListCatalogRequest& request,
                                                 std::optional<std::uint64_t> ticket) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    auto projects_stmt = db->prepare(PROJECT_COLUMNS);
    if (!projects_stmt) return std::unexpected(projects_stmt.error());

    const ResolvedRequest req = resolve(request, catalog_now_millis(state));
    const bool searching = !req.query.empty();

    std::unordered_set<std::string> hits;
    // The kept connection when it opens; the listing's own otherwise (same answers).
    Connection* search_db = &*db;
    // On the kept connection, the search's read transaction, which the listing keeps for the
    // sessions it reads there; and the map that gives their message counts in that snapshot.
    std::optional<Transaction> reading;
    const MessageSessionMap* counted_in_snapshot = nullptr;
    // Every session row in that snapshot, kept on the connection, when the map counts.
    const SessionRows* kept_rows = nullptr;
    if (searching && req.scope != "projects") {
        SearchCancel cancel;
        if (ticket) cancel = {state.listings.get(), *ticket};
        SearchAids aids;
        aids.use_index = !(state.index_builder && state.index_builder->checking_pages());
        if (state.search_connection) {
            if (auto kept = state.search_connection->get(state.database_path)) {
                search_db = *kept;
                aids.sessions = &state.search_connection->sessions();
                // Helpers are opened only once a search has found the catalogue large enough
                // to be sliced: most catalogues never need them.
                if (aids.sessions->message_count() >= aids.sliced_from) {
                    aids.helpers = state.search_connection->helpers(search_helper_count());
                }
            }
        }
        if (search_db != &*db) {
            auto begun = Transaction::begin(*search_db);
            if (!begun) {
                state.search_connection->close();
                return std::unexpected(begun.error());
            }
            reading.emplace(std::move(*begun));
        }
        SearchRoad road = SearchRoad::SCAN;
        auto found = find_message_sessions(*search_db, req.query, cancel, &road, &aids);
        if (!found) {
            reading.reset();
            // A search stopped by a newer one leaves the kept connection and its map sound.
            if (state.search_connection && search_db != &*db &&
                found.error() != SEARCH_INTERRUPTED_TEXT) {
                state.search_connection->close();
            }
            return std::unexpected(found.error());
        }
        hits.swap(*found);
        // Searches take the scan until the damaged index is built again, in the background.
        if (road == SearchRoad::SCAN_PAST_DAMAGED_INDEX && state.index_builder) {
            state.index_builder->repair(state);
        }
        if (reading && road == SearchRoad::INDEX) {
            counted_in_snapshot = aids.sessions;
            // Rows that cannot be kept (a damaged one) leave the listing to read them as it
            // otherwise does, failing as that read fails.
            SessionRows& rows = state.search_connection->session_rows();
            if (rows.sync(*search_db, *counted_in_snapshot)) kept_rows = &rows;
        }
    }

    std::vector<ListedProject> listed;
    UncountedSessions uncounted(*search_db);
    std::string hit_key;
    for (;;) {
        auto has_row = projects_stmt->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) break;
        auto row = map_project_row(*projects_stmt);
        if (!row) return std::unexpected(row.error());
        std::string folder = catalog_display_path(row->folder_path);

        if (row->archived_at && !req.include_archived) continue;
        if (req.date_start && req.date_on_projects) {
            auto time = req.date_uses_created ? row->created_at : row->updated_at;
            if (time < *req.date_start) continue;
        }

        bool project_match = !searching || contains(text::unicode_lower(row->name), req.query) ||
                             contains(text::unicode_lower(folder), req.query);
        // Sessions that only a match keeps: those of every project in scope "sessions", and
        // those of a project that does not match itself in the scopes that list sessions.
        const bool only_matching =
            searching && (req.scope == "sessions" || (req.scope != "projects" && !project_match));

        const bool session_dates = req.date_start && req.date_on_sessions;
        Result<std::vector<SessionRecord>> sessions;
        std::vector<const SessionRows::Row*> kept;
        if (kept_rows != nullptr) {
            kept = kept_sessions_of(kept_rows->of_project(row->id), req, only_matching, hits);
        } else if (only_matching) {
            // The archive, date and match filters of the other road, on each row in place.
            sessions = uncounted.read(row->id, [&](const SessionRowView& s) {
                return session_in_criteria(req, s.archived, s.created_at, s.updated_at) &&
                       session_matches_query(req, hits, s, hit_key);
            });
            if (!sessions) return std::unexpected(sessions.error());
            if (auto counted = uncounted.count_messages(*sessions, counted_in_snapshot); !counted) {
                return std::unexpected(counted.error());
            }
        } else {
            sessions = load_project_sessions(*db, row->id);
            if (!sessions) return std::unexpected(sessions.error());
            if (!req.include_archived) {
                std::erase_if(*sessions,
                              [](const SessionRecord& s) { return s.archivedAt.has_value(); });
            }
            if (session_dates) {
                retain_sessions_in_date_range(*sessions, req.date_uses_created, *req.date_start);
            }
        }

        const bool none = sessions->empty() && kept.empty();
        if (req.scope == "sessions") {
            if ((session_dates || searching) && none) continue;
        } else if (req.scope == "projects") {
            if (searching && !project_match) continue;
        } else if (only_matching && req.scope == "all" && none) {
            continue;
        }

        sort_records(*sessions, req.session_order, record_fields, lower_title);
        sort_records(kept, req.session_order, row_fields, lower_title_of_row);

        ProjectRecord record;
        record.folderAvailable = folder_is_available(folder);
        record.id = std::move(row->id);
        record.name = std::move(row->name);
        record.folderPath = std::move(folder);
        record.createdAt = row->created_at;
        record.updatedAt = row->updated_at;
        record.lastOpenedAt = row->last_opened_at;
        record.archivedAt = row->archived_at;
        record.sessions = std::move(*sessions);
        listed.push_back({std::move(record), std::move(kept)});
    }

    sort_records(
        listed, req.project_order,
        [](const ListedProject& p) {
            return SortFields{p.record.createdAt, p.record.updatedAt, p.record.id};
        },
        [](const ListedProject& p) { return text::unicode_lower(p.record.name); });
    return listed;
}

}  // namespace

std::uint64_t announce_listing(const CatalogState& state) {
    return state.listings->fetch_add(1, std::memory_order_relaxed) + 1;
}

Result<CatalogListing> catalog_list(const CatalogState& state, const ListCatalogRequest& request,
                                    std::optional<std::uint64_t> ticket) {
    auto listed = list_projects(state, request, ticket);
    if (!listed) return std::unexpected(listed.error());
    for (auto& project : *listed) {
        if (auto added = add_kept_records(project); !added) return std::unexpected(added.error());
    }
    return listing_of(std::move(*listed));
}

Result<std::string> catalog_list_text(const CatalogState& state, const ListCatalogRequest& request,
                                      std::optional<std::uint64_t> ticket) {
    auto listed = list_projects(state, request, ticket);
    if (!listed) return std::unexpected(listed.error());
    // The kept sessions are written as their own texts, which the listing's read lock keeps
    // valid until the reply is written; the reply is sized for them ahead.
    std::size_t size = 64;
    for (auto& project : *listed) {
        size += 256;
        auto& texts = project.record.sessionTexts;
        texts.reserve(project.kept.size());
        for (const auto* row : project.kept) {
            texts.emplace_back(row->json);
            size += row->json.size() + 1;
        }
    }
    contract::JsonWriter writer;
    writer.reserve(size);
    contract::JsonCodec<CatalogListing>::write(writer, listing_of(std::move(*listed)));
    return writer.take();
}

}  // namespace velmo::catalog
