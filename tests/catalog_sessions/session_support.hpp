// A catalogue with one project and one session at known ids, on a manual clock.
#pragma once

#include "catalog/sessions.hpp"
#include "support.hpp"

namespace velmo::catalog::testing {

inline constexpr std::int64_t T0 = 1'700'000'000'000;
inline constexpr std::int64_t NOW = 1'800'000'000'000;

class SeededCatalog : public ::testing::Test {
  protected:
    SeededCatalog() {
        catalog.state.clock = &clock;
        catalog.sql(
            "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
            "VALUES ('p1', 'Projeto', '/srv/p1', 1, 2, 3);"
            "INSERT INTO sessions (id, project_id, title, ruvo_origin, created_at, updated_at, "
            "last_opened_at) VALUES ('s1', 'p1', 'Sessão', 'roruvo', 10, 20, 30);");
    }

    // Every row of a table or query, as "col|col|..." texts.
    std::vector<std::string> rows(const std::string& sql) const {
        return query_rows(catalog.db(), sql);
    }

    CatalogFixture catalog;
    platform::ManualClock clock{NOW};
};

}  // namespace velmo::catalog::testing
