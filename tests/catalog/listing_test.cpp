// Listing: scope × query × date range × orders over one small catalogue.
#include "support.hpp"

namespace velmo::catalog {
namespace {

// Lists one fixed catalogue of five projects and six sessions under many request shapes and
// compares a compact text of each result, so a case shows exactly which projects and sessions a
// filter or order keeps, and in what order. The fixture pins the clock at T and inserts every row
// by SQL; list renders a listing as ids and checks its counts, and req builds a request from key
// and value pairs. Times are in milliseconds, with T the current instant.
constexpr std::int64_t T = 1'700'000'000'000;
// One hour in milliseconds; D is twenty-four of them.
constexpr std::int64_t H = 3'600'000;
constexpr std::int64_t D = 24 * H;

// Projects (name, folder, created, updated, archived) and sessions chosen so that every
// filter keeps a different subset. "Alpha" and "alpha" tie on the lower-case name.
class Listing : public ::testing::Test {
  protected:
    Listing() {
        // Date ranges in the cases are measured against this clock, which reads T.
        catalog.state.clock = &clock;
        auto project = [&](const char* id, const char* name, const char* folder,
                           std::int64_t created, std::int64_t updated, const char* archived) {
            // Rows go positionally into all seven project columns, with last_opened_at always 0
            // and archived_at passed as SQL text such as NULL.
            catalog.sql(std::string("INSERT INTO projects VALUES ('") + id + "', '" + name +
                        "', '" + folder + "', " + std::to_string(created) + ", " +
                        std::to_string(updated) + ", 0, " + archived + ")");
        };
        // pa and pe share the lower-case name alpha, so name orders tie on them and id order
        // settles it in both directions; both were also created at T-40D, tying the creation
        // orders.
        project("pa", "Alpha", "/srv/one", T - 40 * D, T - 2 * D, "NULL");
        // This name sorts after gamma by lower-case name, as the default order shows, and is the
        // target of the non-ASCII query case.
        project("pb", "ÉCOLE Ærø", "/srv/two", T - 3 * D, T - H, "NULL");
        // gamma matches alpha only through its folder. It ties with pb on update time T-H, so
        // updated_asc gives pb before pc by id, after pe (T-40D) and pa (T-2D).
        project("pc", "gamma", "/srv/alphabet", T - H, T - H, "NULL");
        // pd was archived one hour before T, so it and its session s6 appear only when
        // includeArchived is true.
        project("pd", "delta", "/srv/four", T - D, T - D, std::to_string(T - H).c_str());
        // pe was created and updated at T-40D, so every 7d or 30d project filter drops it; it has
        // no sessions.
        project("pe", "alpha", "/srv/five", T - 40 * D, T - 40 * D, "NULL");
        auto session = [&](const char* id, const char* project_id, const char* title,
                           std::int64_t created, std::int64_t updated, const char* archived) {
            catalog.sql(std::string("INSERT INTO sessions (id, project_id, title, created_at, "
                                    "updated_at, last_opened_at, archived_at) VALUES ('") +
                        id + "', '" + project_id + "', '" + title + "', " +
                        std::to_string(created) + ", " + std::to_string(updated) + ", 0, " +
                        archived + ")");
        };
        // s1 was updated at T-2H but created at T-20D, so it passes today on session updates and
        // fails today on session creation.
        session("s1", "pa", "First talk", T - 20 * D, T - 2 * H, "NULL");
        // s2 is archived inside an unarchived project, so pa shows only s1 by default, even though
        // the title matches alpha.
        session("s2", "pa", "ALPHA notes", T - 5 * D, T - 3 * D, std::to_string(T - D).c_str());
        // s3 matches alpha by title only, so in the sessions scope pb comes back with s3 alone.
        session("s3", "pb", "Conversa sobre ALPHA", T - 10 * D, T - 10 * D, "NULL");
        // s4 was created and updated at T-H, which makes it the only session passing today on
        // creation.
        session("s4", "pb", "Ordinary", T - H, T - H, "NULL");
        // The title starts with a dotted capital I, so the upper-case query must be lowered with
        // full Unicode rules to find it.
        session("s5", "pc", "İstanbul trip", T - 40 * D, T - 40 * D, "NULL");
        session("s6", "pd", "inside archived project", T - D, T - D, "NULL");
        // m1 holds a literal percent and m3 a literal underscore; m4 contains 100 but not 100%,
        // which tells literal matching apart from LIKE-style wildcards.
        catalog.sql(R"(INSERT INTO messages VALUES
            ('m1', 's4', 0, '{"text":"segredo 100% guardado"}', 1),
            ('m2', 's4', 1, '{"text":"mais"}', 1),
            ('m3', 's1', 0, '{"text":"mensagem com palavra_chave"}', 1),
            ('m4', 's5', 0, '{"text":"1000 guardado"}', 1),
            ('m5', 's3', 0, '{"text":"nada"}', 1))");
    }

    // "pa(s1,s2) pb()" for the listing; also checks that the counts describe it.
    std::string list(const ListCatalogRequest& request) {
        auto listing = catalog_list(catalog.state, request);
        // An error is returned as text so it shows in the compared string rather than ending the
        // loop.
        if (!listing) return "error: " + listing.error();
        std::string out;
        std::uint64_t sessions = 0;
        for (const auto& p : listing->projects) {
            if (!out.empty()) out += ' ';
            out += p.id + "(";
            for (std::size_t i = 0; i < p.sessions.size(); ++i) {
                out += (i > 0 ? "," : "") + p.sessions[i].id;
            }
            out += ")";
            sessions += p.sessions.size();
        }
        // projectCount and sessionCount must describe the returned projects after filtering.
        EXPECT_EQ(listing->projectCount, listing->projects.size());
        EXPECT_EQ(listing->sessionCount, sessions);
        return out;
    }

    // Declared before catalog, so catalog, whose state points at this clock, is destroyed first.
    platform::ManualClock clock{T};
    testing::CatalogFixture catalog;
};

// One case: a label printed on failure, the request, and the expected text from list.
struct Case {
    const char* what;
    ListCatalogRequest request;
    const char* expected;
};

// Keys not matched below are ignored, and includeArchived is passed separately because it is a
// flag.
ListCatalogRequest req(std::initializer_list<std::pair<const char*, const char*>> fields,
                       std::optional<bool> include_archived = std::nullopt) {
    ListCatalogRequest r;
    for (auto [key, value] : fields) {
        std::string k = key;
        if (k == "query") r.query = value;
        if (k == "scope") r.scope = value;
        if (k == "sort") r.sort = value;
        // A set projectSort decides the project order over sort, as the explicit project order
        // case shows; NAME_DESC is not recognised and gives the default order.
        if (k == "projectSort") r.projectSort = value;
        // A set sessionSort decides session order even when unknown: x together with sort
        // session_oldest still leaves pb with the default s4,s3.
        if (k == "sessionSort") r.sessionSort = value;
        if (k == "dateRange") r.dateRange = value;
        if (k == "dateField") r.dateField = value;
    }
    r.includeArchived = include_archived;
    return r;
}

// With a query in the default scope, a project whose name or folder matches keeps all its visible
// sessions, other projects keep only sessions whose title or message text matches, and projects
// left with none are dropped. The projects scope looks only at names and folders, the sessions
// scope only at titles and messages, and an unknown scope keeps every visible project while still
// filtering sessions, so guardado gives pa() and pe().
TEST_F(Listing, FiltersAndOrders) {
    // Default order is lower-case name ascending with id breaking ties, and sessions newest update
    // first: pb shows s4 (T-H) before s3 (T-10D). A query of spaces and a no-break space counts as
    // no query, and includeArchived false is the same as leaving it out.
    const std::vector<Case> cases = {
        {"defaults", {}, "pa(s1) pe() pc(s5) pb(s4,s3)"},
        {"blank query is no query", req({{"query", " \u00a0 "}}), "pa(s1) pe() pc(s5) pb(s4,s3)"},
        {"archived shown", req({}, true), "pa(s1,s2) pe() pd(s6) pc(s5) pb(s4,s3)"},
        {"archived hidden by false", req({}, false), "pa(s1) pe() pc(s5) pb(s4,s3)"},
        // Search in the default scope: name, folder, title.
        {"all: name, folder or title", req({{"query", "  aLPha "}}), "pa(s1) pe() pc(s5) pb(s3)"},
        {"projects: name or folder", req({{"query", "ALPHA"}, {"scope", "projects"}}),
         "pa(s1) pe() pc(s5)"},
        {"sessions: titles and messages only", req({{"query", "alpha"}, {"scope", "sessions"}}),
         "pb(s3)"},
        {"message text", req({{"query", "GUARDADO"}}), "pc(s5) pb(s4)"},
        {"message text, sessions scope", req({{"query", "guardado"}, {"scope", "sessions"}}),
         "pc(s5) pb(s4)"},
        {"message text not searched in projects scope",
         req({{"query", "guardado"}, {"scope", "projects"}}), ""},
        {"unknown scope keeps unmatched projects empty",
         req({{"query", "guardado"}, {"scope", "x"}}), "pa() pe() pc(s5) pb(s4)"},
        {"percent is literal", req({{"query", "100%"}}), "pb(s4)"},
        {"lone percent", req({{"query", "%"}}), "pb(s4)"},
        {"underscore is literal", req({{"query", "_"}}), "pa(s1)"},
        {"full Unicode lower case of title", req({{"query", "İSTANBUL"}}), "pc(s5)"},
        {"non-ASCII project name", req({{"query", "école ærø"}}), "pb(s4,s3)"},
        {"nothing matches", req({{"query", "zzz"}}), ""},
        // Dates.
        {"today on session updates", req({{"dateRange", "today"}}), "pa(s1) pe() pc() pb(s4)"},
        {"today, sessions scope drops emptied projects",
         req({{"dateRange", "today"}, {"scope", "sessions"}}), "pa(s1) pb(s4)"},
        {"7d on project creation", req({{"dateRange", "7d"}, {"dateField", "project_created"}}),
         "pc(s5) pb(s4,s3)"},
        {"30d on project updates by prefix",
         req({{"dateRange", "30d"}, {"dateField", "project_anything"}}), "pa(s1) pc(s5) pb(s4,s3)"},
        {"today on session creation",
         req({{"dateRange", "today"}, {"dateField", "session_created"}}), "pa() pe() pc() pb(s4)"},
        {"unknown field sets no filter", req({{"dateRange", "today"}, {"dateField", "updated"}}),
         "pa(s1) pe() pc(s5) pb(s4,s3)"},
        {"range all sets no filter", req({{"dateRange", "all"}, {"dateField", "project_created"}}),
         "pa(s1) pe() pc(s5) pb(s4,s3)"},
        {"date and query together", req({{"dateRange", "today"}, {"query", "alpha"}}),
         "pa(s1) pe() pc()"},
        // Orders; equal lower-case names keep id order in both directions.
        {"project_newest", req({{"sort", "project_newest"}}), "pc(s5) pb(s4,s3) pa(s1) pe()"},
        {"explicit project order wins",
         req({{"sort", "project_newest"}, {"projectSort", "name_desc"}}),
         "pb(s4,s3) pc(s5) pa(s1) pe()"},
        {"project_oldest", req({{"sort", "project_oldest"}}), "pa(s1) pe() pb(s4,s3) pc(s5)"},
        {"project_name_desc", req({{"sort", "project_name_desc"}}), "pb(s4,s3) pc(s5) pa(s1) pe()"},
        {"session_oldest", req({{"sort", "session_oldest"}}), "pa(s1) pe() pc(s5) pb(s3,s4)"},
        {"unknown sort", req({{"sort", "whatever"}}), "pa(s1) pe() pc(s5) pb(s4,s3)"},
        {"updated_asc", req({{"projectSort", "updated_asc"}}), "pe() pa(s1) pb(s4,s3) pc(s5)"},
        {"updated_desc ties by id", req({{"projectSort", "updated_desc"}}),
         "pb(s4,s3) pc(s5) pa(s1) pe()"},
        {"created_asc", req({{"projectSort", "created_asc"}}), "pa(s1) pe() pb(s4,s3) pc(s5)"},
        {"unknown project order", req({{"projectSort", "NAME_DESC"}}),
         "pa(s1) pe() pc(s5) pb(s4,s3)"},
        {"title_asc", req({{"sessionSort", "title_asc"}}, true),
         "pa(s2,s1) pe() pd(s6) pc(s5) pb(s3,s4)"},
        {"title_desc", req({{"sessionSort", "title_desc"}}, true),
         "pa(s1,s2) pe() pd(s6) pc(s5) pb(s4,s3)"},
        {"created_asc sessions", req({{"sessionSort", "created_asc"}}, true),
         "pa(s1,s2) pe() pd(s6) pc(s5) pb(s3,s4)"},
        {"created_desc sessions", req({{"sessionSort", "created_desc"}}, true),
         "pa(s2,s1) pe() pd(s6) pc(s5) pb(s4,s3)"},
        {"unknown session order", req({{"sessionSort", "x"}, {"sort", "session_oldest"}}),
         "pa(s1) pe() pc(s5) pb(s4,s3)"},
    };
    // In the date cases, the default scope keeps projects whose sessions were all filtered away,
    // while the sessions scope drops them. project_created filters whole projects by creation (7d
    // keeps pc at T-H and pb at T-3D), any other project_ field uses project updates, and an
    // unknown field or the range all filters nothing.
    for (const auto& c : cases) EXPECT_EQ(list(c.request), c.expected) << c.what;
}

TEST_F(Listing, RecordsCarryCountsAndFolderState) {
    auto real = catalog.dir / "real";
    std::filesystem::create_directories(real);
    // Only pb gets a folder that exists, so only it reports folderAvailable.
    catalog.sql("UPDATE projects SET folder_path = '" + real.string() + "' WHERE id = 'pb'");
    auto listing = catalog_list(catalog.state, {});
    ASSERT_TRUE(listing) << listing.error();
    // pb is last in the default name order.
    const auto& pb = listing->projects.back();
    ASSERT_EQ(pb.id, "pb");
    EXPECT_TRUE(pb.folderAvailable);
    EXPECT_FALSE(listing->projects.front().folderAvailable);
    EXPECT_EQ(listing->projects.front().folderPath, "/srv/one");
    ASSERT_EQ(pb.sessions.size(), 2u);
    // s4 carries m1 and m2, s3 only m5.
    EXPECT_EQ(pb.sessions[0].messageCount, 2);
    EXPECT_EQ(pb.sessions[1].messageCount, 1);
    // Sessions were inserted without ruvo_origin, yet the record reads roruvo for that column.
    EXPECT_EQ(pb.sessions[0].ruvoOrigin, "roruvo");

    // Stored folders in the extended-length forms are shown without their prefixes.
    catalog.sql(R"(UPDATE projects SET folder_path = '\\?\UNC\server\share' WHERE id = 'pa';
                   UPDATE projects SET folder_path = '\\?\C:\repo' WHERE id = 'pe')");
    // The listed paths lose their extended-length prefixes; pa and pe stay the first two rows in
    // the default order.
    auto shown = catalog_list(catalog.state, {});
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->projects[0].folderPath, R"(\\server\share)");
    EXPECT_EQ(shown->projects[1].folderPath, R"(C:\repo)");
}

TEST_F(Listing, RowOfWrongTypeFailsTheWholeListing) {
    // One text value in an integer column makes catalog_list return an error for the whole listing
    // rather than skip the row.
    catalog.sql("UPDATE sessions SET created_at = 'yesterday' WHERE id = 's5'");
    auto listing = catalog_list(catalog.state, {});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Invalid column type Text at index: 7, name: created_at");
}

}  // namespace
}  // namespace velmo::catalog
