#pragma once
// Files dropped on the window: a short-lived, single-use grant per dropped file, and the one
// command through which the front end may read such a file. The area is seen from outside
// through its face, dropped_files/commands.hpp; this header is its inside, for the area's own
// sources and its tests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "background/poison_mutex.hpp"
#include "contract/json.hpp"
#include "dropped_files/commands.hpp"  // the face
#include "lib/command_table.hpp"
#include "platform/clock.hpp"

namespace velmo {

inline constexpr std::size_t MAX_DROPPED_FILE_GRANTS = 64;
inline constexpr std::chrono::seconds DROPPED_FILE_GRANT_TTL{60};
inline constexpr std::uint64_t MAX_DROPPED_FILE_BYTES = 12'582'912;
// The read stops one byte past the limit, so a file that grew after its size was checked is
// still recognised as too large.
inline constexpr std::uint64_t DROPPED_FILE_READ_BOUND = MAX_DROPPED_FILE_BYTES + 1;

inline constexpr std::string_view DROPPED_FILE_ACCESS_ERROR =
    "Não foi possível acessar o arquivo solto.";
inline constexpr std::string_view DROPPED_FILE_VALIDATE_ERROR =
    "Não foi possível validar o arquivo solto.";
inline constexpr std::string_view DROPPED_FILE_NOT_GRANTED_ERROR =
    "Este arquivo não foi recebido por um arraste recente. Arraste-o novamente para anexar.";
inline constexpr std::string_view DROPPED_FILE_METADATA_ERROR =
    "Não foi possível ler os dados do arquivo solto.";
inline constexpr std::string_view DROPPED_FILE_FOLDER_ERROR =
    "Só é possível anexar arquivos; pastas não podem ser anexadas.";
inline constexpr std::string_view DROPPED_FILE_TOO_LARGE_SUFFIX = " excede o limite de 12 MB.";
inline constexpr std::string_view DROPPED_FILE_EMPTY_SUFFIX = " está vazio.";

// Canonical path of a dropped file -> the monotonic instant its grant expires.
using DroppedFileGrantMap = std::unordered_map<std::string, std::chrono::steady_clock::time_point>;

// The shared state: one grant map under one poisonable mutex, shared by every holder of the
// state's shared_ptr. `clock` must outlive the state.
class DroppedFileGrants {
  public:
    explicit DroppedFileGrants(const platform::Clock& clock = platform::system_clock())
        : clock_(clock) {}
    DroppedFileGrants(const DroppedFileGrants&) = delete;
    DroppedFileGrants& operator=(const DroppedFileGrants&) = delete;

    const platform::Clock& clock() const noexcept { return clock_; }
    PoisonGuarded<DroppedFileGrantMap>& map() noexcept { return map_; }

  private:
    const platform::Clock& clock_;
    PoisonGuarded<DroppedFileGrantMap> map_;
};

// Reply of read_dropped_prompt_file.
struct DroppedPromptFile {
    std::string name;
    std::string mime_type;
    std::string data;  // standard Base64 of the bytes read
    std::uint64_t size = 0;
    bool operator==(const DroppedPromptFile&) const = default;
};
constexpr auto json_record(std::type_identity<DroppedPromptFile>) {
    using R = DroppedPromptFile;
    return contract::record<R>("DroppedPromptFile", contract::required_field("name", &R::name),
                               contract::required_field("mimeType", &R::mime_type),
                               contract::required_field("data", &R::data),
                               contract::required_field("size", &R::size));
}

// Removes every grant whose expiry is at or before `now`. Caller holds the map's lock.
void prune_expired_grants(DroppedFileGrantMap& map, std::chrono::steady_clock::time_point now);

// The blocking body of read_dropped_prompt_file: canonicalises `path` as given, spends its
// grant, and reads the file (a regular file only, through one descriptor checked against the
// path, at most DROPPED_FILE_READ_BOUND bytes). Fails with one of the texts above. Pool thread.
std::expected<DroppedPromptFile, std::string> read_dropped_file(std::string_view path,
                                                                DroppedFileGrants& grants);

// `read_dropped_prompt_file`.
struct DroppedFileArguments {
    std::string path;
};
constexpr auto json_record(std::type_identity<DroppedFileArguments>) {
    using R = DroppedFileArguments;
    return contract::record<R>("DroppedFileArguments", contract::required_field("path", &R::path));
}

// Final component of `path` (invalid UTF-8 replaced), or "arquivo" when there is none.
std::string dropped_file_name(const std::filesystem::path& path);
// MIME type by the extension of the final component, "" when unknown or absent.
std::string mime_type_for_path(const std::filesystem::path& path);
std::string dropped_file_open_error();
std::string dropped_file_read_error();

}  // namespace velmo
