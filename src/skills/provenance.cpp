// The provenance file .velmo-skill-import.json: written once into a fresh skill folder, never
// replaced; read leniently (anything wrong reads as absent).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "contract/json.hpp"
#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/uuid.hpp"
#include "skills/skills.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {

namespace {

// Reads and writes a skill's provenance record. Reading returns nothing for a file that is cut
// off, unparsable or fails the schema checks. Writing refuses when any item already has the name.
// It then writes the JSON to a randomly named temp file in the same folder, syncs and closes it,
// and renames it into place without replacing. Any failure after the temp file is created removes
// it. Text fields are made valid UTF-8 before serialising.
bool is_valid_provenance(const SkillImportProvenance& p) {
    // Schema 1 needs only a valid import digest, and schema 2 also needs a valid installed tree
    // digest. Any other schema fails, so read_skill_provenance reports the file as absent.
    if (p.schema == 1) return is_hex_sha256(p.sha256);
    if (p.schema == 2)
        return is_hex_sha256(p.sha256) && p.installedTreeSha256 &&
               is_hex_sha256(*p.installedTreeSha256);
    return false;
}

// The file must stay readable JSON text whatever bytes a source name carried.
SkillImportProvenance as_valid_utf8(SkillImportProvenance p) {
    // Every text field is rewritten, including optional pack fields and every element of each
    // list.
    auto fix = [](std::string& text) { text = text::to_valid_utf8(text); };
    auto fix_all = [&](std::vector<std::string>& texts) {
        std::for_each(texts.begin(), texts.end(), fix);
    };
    fix(p.sha256);
    fix(p.sourceName);
    fix_all(p.licenseFiles);
    if (p.installedTreeSha256) fix(*p.installedTreeSha256);
    if (p.pack) {
        for (std::string* text : {&p.pack->id, &p.pack->name, &p.pack->version,
                                  &p.pack->description, &p.pack->lockSha256})
            fix(*text);
        if (p.pack->sourceRevision) fix(*p.pack->sourceRevision);
        fix_all(p.pack->dependencies);
        fix_all(p.pack->executables);
        fix_all(p.pack->capabilities);
    }
    return p;
}

}  // namespace

// Exactly 64 hex digits in either case. A 63-character string, or one containing 'g', fails.
bool is_hex_sha256(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::optional<SkillImportProvenance> read_skill_provenance(const std::filesystem::path& folder) {
    auto read = platform::read_regular_file_at(AT_FDCWD, (folder / PROVENANCE_FILE).native(),
                                               MAX_PROVENANCE_BYTES, false);
    // A read cut off at MAX_PROVENANCE_BYTES is treated like a missing or unparsable file.
    if (!read || read->truncated) return std::nullopt;
    auto record = contract::read_json_text<SkillImportProvenance>(read->bytes);
    if (!record || !is_valid_provenance(*record)) return std::nullopt;
    return std::move(*record);
}

Result<void> write_skill_provenance(const std::filesystem::path& skill_folder,
                                    const SkillImportProvenance& provenance) {
    // The folder is opened once so that the check, the temp file and the rename all work relative
    // to the same directory descriptor.
    auto dir = platform::open_dir_at(AT_FDCWD, skill_folder.native(), false);
    if (!dir) return std::unexpected(text::fill(PROVENANCE_WRITE_FAILED_TEXT, dir.error().text));
    return write_skill_provenance_at(dir->get(), provenance);
}

Result<void> write_skill_provenance_at(int fd, const SkillImportProvenance& provenance) {
    // Any item of that name counts, a dangling link included.
    if (platform::status_at(fd, PROVENANCE_FILE, false))
        return std::unexpected(std::string(PROVENANCE_EXISTS_TEXT));

    const std::string text = contract::skill_import_provenance_text(as_valid_utf8(provenance));
    // A fresh random suffix keeps concurrent writers from sharing a temp file.
    const std::string temp = std::string(PROVENANCE_TEMP_PREFIX) + platform::uuid_v4();
    auto created = platform::create_file_at(fd, temp, 0644);
    if (!created)
        return std::unexpected(text::fill(PROVENANCE_WRITE_FAILED_TEXT, created.error().text));
    auto discard = [&](std::string message) -> Result<void> {
        (void)platform::remove_file_at(fd, temp);
        return std::unexpected(std::move(message));
    };
    auto written = platform::write_all_fd(created->get(), text);
    if (!written) {
        // The descriptor is closed before the temp file is removed.
        created->reset();
        return discard(text::fill(PROVENANCE_WRITE_FAILED_TEXT, written.error().text));
    }
    // fsync makes the content durable before the name appears. The result of close is checked too,
    // and release hands the descriptor to close so it is not closed a second time.
    if (::fsync(created->get()) != 0 || ::close(created->release()) != 0) {
        int err = errno;
        created->reset();
        return discard(text::fill(PROVENANCE_WRITE_FAILED_TEXT, text::system_error_text(err)));
    }
    platform::fault_point("skill-provenance:before-rename");
    // The no-replace rename still guards the gap after the existence check above.
    auto renamed = platform::rename_no_replace_at(fd, temp, fd, PROVENANCE_FILE);
    if (!renamed) {
        // Something took the name after the check: it is kept, whatever it holds.
        if (renamed.error().code == EEXIST) return discard(std::string(PROVENANCE_EXISTS_TEXT));
        return discard(text::fill(PROVENANCE_RENAME_FAILED_TEXT, renamed.error().text));
    }
    return {};
}

}  // namespace velmo::skills
