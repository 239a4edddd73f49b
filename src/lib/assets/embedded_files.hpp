// Files carried byte for byte by the executable (`velmo_embed --raw`), and the tables the build
// makes that way.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmo::assets {

// One carried file: its path relative to the carried folder ("/"-separated, hidden names kept)
// and its exact bytes, both static data of the program.
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

// The bytes of `path` in `files` (sorted by path bytes, as the generator writes them), or
// nullopt. Any thread.
std::optional<std::string_view> find_embedded_file(std::span<const EmbeddedFile> files,
                                                   std::string_view path);

}  // namespace velmo::assets

// packs/velmo-development-quality: the built-in development-quality skill and its manifest.
std::span<const velmo::assets::EmbeddedFile> velmo_development_quality_pack_files();
// packs/brivo-dev-team: the built-in Brivo skill pack.
std::span<const velmo::assets::EmbeddedFile> velmo_brivo_pack_files();
