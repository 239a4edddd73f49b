/*
 * Builds a catalogue listing with counts taken from the given projects, and reads one agent
 * session-file line through the contract engine.
 */
#include "contract/records/catalog_records.hpp"

namespace velmo::contract {

CatalogListing make_catalog_listing(std::vector<ProjectRecord> projects) {
    CatalogListing listing;
    listing.projectCount = projects.size();
    // Counted before the move below; a project with 2 session records and 3 kept texts adds 5.
    for (const auto& p : projects) listing.sessionCount += p.session_count();
    listing.projects = std::move(projects);
    return listing;
}

Result<RuvoJsonlEvent> read_ruvo_jsonl_line(std::string_view line) {
    return read_json_text<RuvoJsonlEvent>(line);
}

}  // namespace velmo::contract
