// Project operations against real folders and a real catalogue file.
#include <unistd.h>

#include "support.hpp"

namespace velmo::catalog {
namespace {

using testing::CatalogFixture;

// Calls the project functions directly against a catalogue file in a temporary directory and
// against real folders on disk, checking both the returned records and rows counted by SQL. The
// fixture gives the state a manual clock starting at a fixed millisecond time, so created, updated
// and archived times can be compared exactly and advanced by hand. folder makes a directory and
// returns its canonical path, the form the catalogue returns. The tests cover creation input
// rules, duplicate folders, the default workspace project, rename, move, archive, delete and
// folder availability.
class ProjectOps : public ::testing::Test {
  protected:
    ProjectOps() { catalog.state.clock = &clock; }

    std::filesystem::path folder(const std::string& name) {
        auto path = catalog.dir / name;
        std::filesystem::create_directories(path);
        // Canonical form, so comparisons match the returned folderPath, which has links and dots
        // resolved.
        return std::filesystem::canonical(path);
    }
    std::string count(const std::string& table) {
        return catalog.one("SELECT count(*) FROM " + table);
    }

    platform::ManualClock clock{1'700'000'000'000};
    CatalogFixture catalog;
};

TEST_F(ProjectOps, CreateStoresTrimmedNameCanonicalFolderAndFirstSession) {
    auto dir = folder("work");
    // The name is wrapped in a no-break space, an ideographic space and a tab, all trimmed; the
    // folder has outer spaces and a trailing /. and slash, yet comes back as the canonical dir.
    auto project = catalog_create_project(catalog.state, "\u00a0 Meu Projeto \u3000\t",
                                          "  " + (dir / ".").string() + "/  ", false);
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(project->name, "Meu Projeto");
    EXPECT_EQ(project->folderPath, dir.string());
    EXPECT_TRUE(project->folderAvailable);
    // All three times equal the clock reading, since nothing advanced it.
    EXPECT_EQ(project->createdAt, 1'700'000'000'000);
    EXPECT_EQ(project->updatedAt, project->createdAt);
    EXPECT_EQ(project->lastOpenedAt, project->createdAt);
    EXPECT_FALSE(project->archivedAt);
    ASSERT_EQ(project->sessions.size(), 1u);
    const auto& session = project->sessions[0];
    EXPECT_EQ(session.title, "Nova sessão");
    EXPECT_EQ(session.ruvoOrigin, "roruvo");
    EXPECT_EQ(session.messageCount, 0);
    EXPECT_EQ(session.projectId, project->id);
    EXPECT_EQ(session.createdAt, project->createdAt);
    EXPECT_EQ(session.updatedAt, project->createdAt);
    EXPECT_EQ(session.lastOpenedAt, project->createdAt);
    EXPECT_FALSE(session.ruvoSessionId || session.ruvoSessionFile || session.forkedFromId ||
                 session.archivedAt);
    // ruvo_title is not part of the record, so it is read straight from the table.
    EXPECT_EQ(catalog.one("SELECT ruvo_title IS NULL FROM sessions"), "1");
    // 36 characters with 4 at index 14 is the shape of a textual version-4 UUID.
    EXPECT_EQ(project->id.size(), 36u);
    EXPECT_EQ(project->id[14], '4');

    // Two projects may share a name.
    EXPECT_TRUE(
        catalog_create_project(catalog.state, "Meu Projeto", folder("other").string(), false));
}

TEST_F(ProjectOps, CreateRefusesBadInputBeforeTouchingAnything) {
    // A plain file standing where a folder is expected.
    std::ofstream(catalog.dir / "a-file") << "x";
    struct Case {
        std::string name;
        std::string folder;
        bool create;
        std::string error_prefix;
    };
    const std::string missing = (catalog.dir / "missing" / "deep").string();
    const std::string file = (catalog.dir / "a-file").string();
    // A blank name fails first, even with a missing folder and createFolder true, and that folder
    // is never made. Without createFolder a missing, blank or file path gets the not-a-directory
    // text; with it, a file or a path below a file fails while creating, and a path of one space
    // fails while opening.
    const std::vector<Case> cases = {
        {" \u2003\u00a0", missing, true, "Informe um nome para o projeto."},
        {"", "", false, "Informe um nome para o projeto."},
        {"P", missing, false, "A pasta escolhida não existe ou não é um diretório."},
        {"P", "   ", false, "A pasta escolhida não existe ou não é um diretório."},
        {"P", file, false, "A pasta escolhida não existe ou não é um diretório."},
        {"P", file, true, "não foi possível criar a pasta do projeto: "},
        {"P", file + "/below", true, "não foi possível criar a pasta do projeto: "},
        {"P", " ", true, "não foi possível abrir a pasta: "},
    };
    for (const auto& c : cases) {
        auto result = catalog_create_project(catalog.state, c.name, c.folder, c.create);
        ASSERT_FALSE(result) << c.name << " / " << c.folder;
        EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
        // Prefixes ending in a colon and space must be followed by a detail that is not empty.
        if (c.error_prefix.ends_with(": ")) {
            EXPECT_GT(result.error().size(), c.error_prefix.size());
        }
    }
    // Shows the name check ran before any folder was created.
    EXPECT_FALSE(std::filesystem::exists(catalog.dir / "missing"));
    EXPECT_EQ(count("projects"), "0");
    EXPECT_EQ(count("sessions"), "0");
}

TEST_F(ProjectOps, CreateFolderMakesMissingParents) {
    auto target = catalog.dir / "new" / "nested" / "proj";
    auto project = catalog_create_project(catalog.state, "N", target.string(), true);
    ASSERT_TRUE(project) << project.error();
    // The missing parents new and nested were made as well.
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(project->folderPath, std::filesystem::canonical(target).string());
}

TEST_F(ProjectOps, OneFolderWrittenManyWaysIsStoredOnce) {
    auto dir = folder("same");
    // A symbolic link to the same folder, used as one of the spellings below.
    std::filesystem::create_directory_symlink(dir, catalog.dir / "link");
    ASSERT_TRUE(catalog_create_project(catalog.state, "First", dir.string(), false));

    auto previous = std::filesystem::current_path();
    // Relative spellings resolve from the current directory, which is process-wide and is put back
    // below for later tests.
    std::filesystem::current_path(catalog.dir.path());
    // Trailing slash, double slash with dot, the link, a bare relative name and a path through the
    // link and back all resolve to the canonical dir.
    const std::vector<std::string> spellings = {dir.string() + "/", dir.string() + "//.",
                                                (catalog.dir / "link").string(), "same",
                                                "./link/../same/"};
    for (const auto& spelling : spellings) {
        // createFolder true changes nothing, since each spelling already names an existing folder.
        auto again = catalog_create_project(catalog.state, "Again", spelling, true);
        ASSERT_FALSE(again) << spelling;
        EXPECT_EQ(again.error(), "Esta pasta já está cadastrada como projeto.");
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(count("projects"), "1");
    EXPECT_EQ(count("sessions"), "1");
}

TEST_F(ProjectOps, FailedFirstSessionLeavesNoProjectBehind) {
    // A trigger makes every session insert fail, so only the first-session step breaks.
    catalog.sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN "
        "SELECT RAISE(ABORT, 'sessions are closed'); END;");
    auto made = catalog_create_project(catalog.state, "P", folder("p").string(), false);
    ASSERT_FALSE(made);
    // The SQLite error text comes back unchanged.
    EXPECT_EQ(made.error(), "sessions are closed");
    auto fallback = catalog_ensure_default_project(catalog.state);
    ASSERT_FALSE(fallback);
    EXPECT_EQ(fallback.error(), "sessions are closed");
    // No project row remains for either call, so the project insert was undone together with the
    // failed session.
    EXPECT_EQ(count("projects"), "0");
    // The folder made on disk stays, and a later creation works once sessions can be written.
    catalog.sql("DROP TRIGGER refuse");
    // folder finds p already made by the failed attempt and returns it.
    EXPECT_TRUE(catalog_create_project(catalog.state, "P", folder("p").string(), false));
}

TEST_F(ProjectOps, DefaultProjectIsCreatedOnceForTheWorkspaceFolder) {
    auto first = catalog_ensure_default_project(catalog.state);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, std::filesystem::canonical(catalog.state.workspace_root).string());
    // The default project and its session get fixed names and origin, and both times come from the
    // clock.
    EXPECT_EQ(catalog.one("SELECT p.name || '|' || s.title || '|' || s.ruvo_origin || '|' || "
                          "p.created_at || '|' || s.last_opened_at FROM projects p JOIN sessions s "
                          "ON s.project_id = p.id"),
              "Ambiente local|Sessão rápida|roruvo|1700000000000|1700000000000");
    auto first_id = catalog.one("SELECT id FROM projects");

    // A second call returns the same path.
    EXPECT_EQ(catalog_ensure_default_project(catalog.state), first);
    ASSERT_TRUE(catalog_set_project_archived(catalog.state, first_id, true));
    ASSERT_TRUE(catalog_rename_project(catalog.state, first_id, "Renamed"));
    // Archived, renamed and with its folder deleted, the project is still the default: the call
    // makes the folder again and adds no row, so the default is found by folder, not by name or
    // archive state.
    std::filesystem::remove_all(catalog.state.workspace_root);
    EXPECT_EQ(catalog_ensure_default_project(catalog.state), first);
    EXPECT_TRUE(std::filesystem::is_directory(catalog.state.workspace_root));
    EXPECT_EQ(count("projects"), "1");

    // Once the project leaves the workspace folder, the next call makes a new default project with
    // the default name, giving two rows.
    ASSERT_TRUE(catalog_move_project_folder(catalog.state, first_id, folder("elsewhere").string()));
    EXPECT_EQ(catalog_ensure_default_project(catalog.state), first);
    EXPECT_EQ(count("projects"), "2");
    EXPECT_EQ(catalog.one("SELECT count(*) FROM projects WHERE id <> '" + first_id +
                          "' AND name = 'Ambiente local'"),
              "1");
}

TEST_F(ProjectOps, DefaultProjectFolderThatCannotBeMade) {
    std::filesystem::create_directories(catalog.state.workspace_root.parent_path());
    // A plain file at the workspace path makes the folder impossible to create.
    std::ofstream(catalog.state.workspace_root) << "not a folder";
    auto result = catalog_ensure_default_project(catalog.state);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("não foi possível criar a pasta de trabalho padrão: "))
        << result.error();
}

TEST_F(ProjectOps, RenameKeepsTimesAndReportsUnknownProjects) {
    auto project = catalog_create_project(catalog.state, "Old", folder("r").string(), false);
    ASSERT_TRUE(project);
    // Five seconds pass before the rename.
    clock.advance(std::chrono::milliseconds(5000));
    auto renamed = catalog_rename_project(catalog.state, project->id, "  Νέο όνομα ");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->name, "Νέο όνομα");
    // Rename leaves updatedAt at its creation value despite the advanced clock.
    EXPECT_EQ(renamed->updatedAt, project->updatedAt);
    EXPECT_EQ(renamed->sessions.size(), 1u);
    // Renaming to the current name still succeeds.
    EXPECT_TRUE(catalog_rename_project(catalog.state, project->id, "Νέο όνομα"));

    EXPECT_EQ(catalog_rename_project(catalog.state, "nope", "X").error(),
              "Projeto não encontrado.");
    // The blank-name check comes before the lookup, so an unknown id with a blank name reports the
    // name.
    EXPECT_EQ(catalog_rename_project(catalog.state, "nope", " \t").error(),
              "Informe um nome para o projeto.");
    // Ids are used as received.
    EXPECT_EQ(catalog_rename_project(catalog.state, " " + project->id, "X").error(),
              "Projeto não encontrado.");
}

TEST_F(ProjectOps, MoveChecksFolderThenOwnership) {
    auto a = catalog_create_project(catalog.state, "A", folder("a").string(), false);
    auto b = catalog_create_project(catalog.state, "B", folder("b").string(), false);
    ASSERT_TRUE(a && b);

    // Moving to its own folder written with a trailing slash succeeds and keeps the same canonical
    // path.
    EXPECT_EQ(catalog_move_project_folder(catalog.state, a->id, (catalog.dir / "a").string() + "/")
                  ->folderPath,
              a->folderPath);
    EXPECT_EQ(
        catalog_move_project_folder(catalog.state, a->id, (catalog.dir / "b").string()).error(),
        "Esta pasta já está cadastrada como outro projeto.");
    // With an unknown id, a folder owned by another project is reported before the missing
    // project, so the folder check runs first.
    EXPECT_EQ(
        catalog_move_project_folder(catalog.state, "nope", (catalog.dir / "b").string()).error(),
        "Esta pasta já está cadastrada como outro projeto.");
    EXPECT_EQ(catalog_move_project_folder(catalog.state, "nope", folder("free").string()).error(),
              "Projeto não encontrado.");
    // A missing folder is refused and, unlike creation with createFolder, never made.
    EXPECT_EQ(
        catalog_move_project_folder(catalog.state, a->id, (catalog.dir / "gone").string()).error(),
        "A pasta escolhida não existe ou não é um diretório.");
    EXPECT_FALSE(std::filesystem::exists(catalog.dir / "gone"));

    // Folder names differing only in letter case are different folders here.
    auto upper = folder("B");
    clock.advance(std::chrono::milliseconds(10));
    // The move ten milliseconds later keeps updatedAt and the session, and the old folder stays on
    // disk.
    auto moved = catalog_move_project_folder(catalog.state, a->id, upper.string());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->folderPath, upper.string());
    EXPECT_EQ(moved->updatedAt, a->updatedAt);
    EXPECT_EQ(moved->sessions.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(catalog.dir / "a"));
}

TEST_F(ProjectOps, ArchiveSetsAndClearsOnlyTheProjectTime) {
    auto p = catalog_create_project(catalog.state, "P", folder("p").string(), false);
    ASSERT_TRUE(p);
    // Gives the session an archive time of its own, which project archiving must leave alone.
    catalog.sql("UPDATE sessions SET archived_at = 42");
    clock.advance(std::chrono::milliseconds(100));
    // Archiving stamps the clock reading: 1'700'000'000'000 plus the 100 ms advanced.
    EXPECT_EQ(catalog_set_project_archived(catalog.state, p->id, true)->archivedAt,
              1'700'000'000'100);
    clock.advance(std::chrono::milliseconds(100));
    // Archiving again is allowed and moves archivedAt to the new reading, 200 ms after the start.
    auto again = catalog_set_project_archived(catalog.state, p->id, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->archivedAt, 1'700'000'000'200);
    EXPECT_EQ(again->updatedAt, p->updatedAt);
    EXPECT_EQ(again->sessions.at(0).archivedAt, 42);
    auto cleared = catalog_set_project_archived(catalog.state, p->id, false);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->archivedAt);
    // Clearing an already cleared project still succeeds.
    EXPECT_TRUE(catalog_set_project_archived(catalog.state, p->id, false));
    EXPECT_EQ(catalog_set_project_archived(catalog.state, "nope", true).error(),
              "Projeto não encontrado.");
}

TEST_F(ProjectOps, DeleteCascadesInTheCatalogueOnly) {
    auto dir = folder("del");
    std::ofstream(dir / "keep.txt") << "kept";
    auto p = catalog_create_project(catalog.state, "P", dir.string(), false);
    auto other = catalog_create_project(catalog.state, "O", folder("o").string(), false);
    ASSERT_TRUE(p && other);
    const auto& sid = p->sessions.at(0).id;
    const auto& oid = other->sessions.at(0).id;
    // The deleted project's session gets a message and an import-cache row, and the other
    // project's session is marked as forked from it.
    catalog.sql("INSERT INTO messages VALUES ('m1', '" + sid +
                "', 0, '{}', 1);"
                "INSERT INTO ruvo_session_import_cache VALUES ('" +
                sid +
                "', '/f.jsonl', 1, 1);"
                "UPDATE sessions SET forked_from_id = '" +
                sid + "' WHERE id = '" + oid + "';");

    EXPECT_TRUE(catalog_delete_project(catalog.state, p->id));
    EXPECT_EQ(catalog_delete_project(catalog.state, p->id).error(), "Projeto não encontrado.");
    // Deleting removes the messages and cache rows of the project's sessions and clears the fork
    // link in the other project instead of deleting that session.
    EXPECT_EQ(count("projects"), "1");
    EXPECT_EQ(count("messages"), "0");
    EXPECT_EQ(count("ruvo_session_import_cache"), "0");
    EXPECT_EQ(catalog.one("SELECT ifnull(forked_from_id, 'none') FROM sessions"), "none");
    // The folder and its contents stay on disk.
    EXPECT_EQ(testing::read_text_file(dir / "keep.txt"), "kept");
}

TEST_F(ProjectOps, VanishedFolderIsReportedUnavailable) {
    auto dir = folder("vanishing");
    auto p = catalog_create_project(catalog.state, "P", dir.string(), false);
    ASSERT_TRUE(p);
    // The folder vanishes after creation, and the next returned record reports it as unavailable
    // while keeping the stored path.
    std::filesystem::remove(dir);
    auto after = catalog_rename_project(catalog.state, p->id, "P2");
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->folderAvailable);
    EXPECT_EQ(after->folderPath, dir.string());
    // A plain file at the same path still counts as unavailable, so the path must be a directory.
    std::ofstream(dir) << "now a file";
    EXPECT_FALSE(catalog_rename_project(catalog.state, p->id, "P3")->folderAvailable);
}

}  // namespace
}  // namespace velmo::catalog
