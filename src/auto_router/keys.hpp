#pragma once
// Inside the auto router: its OpenRouter key.
//
// The key lives in one file, "<data>/Ruvo Roruvo/auto-router.dpapi" (<data>: XDG_DATA_HOME when
// absolute, else <home>/.local/share), as ROUTER_KEY_PREFIX followed by the Base64 text that
// platform/key_protector.hpp seals under the user's Secret Service master key; the folder is
// made 0700 and the file 0600. The key never reaches the front end: every reply is an
// AutoRouterStatus and every failure is one of the fixed texts below, none of which holds the
// key. Nothing caches the key: every read unseals the file again.
//
// The three commands hold AUTO_ROUTER_KEY_LOCK (in the face) only for their steps on the key file,
// never while the keyring is asked (which may wait on an unlock prompt, within its answer
// limit): a status or a removal answers while a save waits for the keyring. read_router_key is
// called by the classifier and the rankings without the lock and sees the old or the new file,
// since a save only ever renames a whole file over the key.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auto_router/commands.hpp"
#include "contract/records/provider_records.hpp"
#include "contract/result.hpp"
#include "lib/app_context.hpp"
#include "lib/command_table.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "ruvo/discovery.hpp"

namespace velmo::auto_router {

using contract::AutoRouteDecision;
using contract::AutoRouterStatus;
using contract::BenchmarkReply;
using contract::ClassifyRequest;

using contract::Result;

inline constexpr std::string_view ROUTER_KEY_FOLDER_NAME = "Ruvo Roruvo";
inline constexpr std::string_view ROUTER_KEY_FILE_NAME = "auto-router.dpapi";
// Beside the key file: held while the master key is looked up or made (protect_secret).
inline constexpr std::string_view ROUTER_KEY_LOCK_FILE_NAME = "auto-router.lock";
// The format tag at the very start of the key file, compared byte for byte.
inline constexpr std::string_view ROUTER_KEY_PREFIX = "ruvo-secretbox-v1:";
// `source` of a status with a stored key (a wire value the front end looks for).
inline constexpr std::string_view ROUTER_KEY_SOURCE = "windows-secure-storage";
inline constexpr std::size_t ROUTER_KEY_MIN_BYTES = 8;
inline constexpr std::size_t ROUTER_KEY_MAX_BYTES = 2048;
// Far above any sealed key of ROUTER_KEY_MAX_BYTES; a larger file is not ours.
inline constexpr std::size_t ROUTER_KEY_FILE_MAX_BYTES = 65536;

inline constexpr std::string_view NO_LOCAL_STORAGE_TEXT =
    "não foi possível localizar o armazenamento local do sistema";
inline constexpr std::string_view INVALID_KEY_TEXT = "Informe uma chave OpenRouter válida.";
inline constexpr std::string_view PROTECTED_STORAGE_UNAVAILABLE_TEXT =
    "o armazenamento protegido do sistema não está disponível";
inline constexpr std::string_view PROTECTED_STORAGE_ACCESS_TEXT =
    "não foi possível acessar o armazenamento protegido do sistema";
inline constexpr std::string_view CREATE_STORAGE_TEXT =
    "não foi possível criar o armazenamento local seguro";
inline constexpr std::string_view SAVE_KEY_TEXT = "não foi possível salvar a chave protegida";
inline constexpr std::string_view FINISH_SAVE_TEXT =
    "não foi possível concluir o salvamento da chave protegida";
inline constexpr std::string_view READ_KEY_TEXT =
    "não foi possível ler a chave protegida do OpenRouter";
inline constexpr std::string_view UNKNOWN_FORMAT_TEXT =
    "o arquivo da chave local não tem um formato reconhecido";
inline constexpr std::string_view UNSEALED_KEY_TEXT =
    "não foi possível ler a chave protegida neste usuário do sistema";
inline constexpr std::string_view REMOVE_KEY_TEXT = "não foi possível remover a chave protegida";
// The keyring left a request unanswered past platform::KEYRING_ANSWER_LIMIT (an unlock prompt
// nobody answered), or another request still waits for it.
inline constexpr std::string_view KEYRING_NO_ANSWER_TEXT =
    "o chaveiro do sistema não respondeu a tempo; desbloqueie-o e tente novamente";
inline constexpr std::string_view KEYRING_BUSY_TEXT =
    "o chaveiro do sistema ainda aguarda a resposta a um pedido anterior; conclua-o e tente "
    "novamente";

// Creates the router's folder (the key file's parent, mode 0700) and its missing parents.
// Failure: CREATE_STORAGE_TEXT. Any thread.
Result<void> make_router_folder(const std::filesystem::path& folder);

// The key file's path (nothing is created). Failure: NO_LOCAL_STORAGE_TEXT when neither an
// absolute XDG_DATA_HOME nor a home folder is known. Any thread.
Result<std::filesystem::path> router_key_path(const platform::Environment& env);

// Whether `key` as entered, trimmed of Unicode white space, is 8 to 2048 bytes of UTF-8 without
// control characters (which would reach an HTTP header); gives the trimmed key. Failure:
// INVALID_KEY_TEXT. Any thread.
Result<std::string_view> trimmed_router_key(std::string_view key);

// The stored key in clear, or nullopt when there is no key file or its sealed text is blank.
// No file starts no Secret Service call. Failure: NO_LOCAL_STORAGE_TEXT, READ_KEY_TEXT (unreadable,
// not UTF-8 or too large), UNKNOWN_FORMAT_TEXT (no tag at byte 0),
// PROTECTED_STORAGE_UNAVAILABLE_TEXT (no Secret Service, no master key, damaged or foreign seal),
// KEYRING_NO_ANSWER_TEXT, UNSEALED_KEY_TEXT (the unsealed text is not UTF-8 or holds control
// characters). The caller wipes the key when done (platform::wipe_secret). Pool thread, no lock
// needed.
Result<std::optional<std::string>> read_router_key(const platform::Environment& env);

// The status: `configured` when a key reads back, `storageAvailable` when the Secret Service
// answers (or is still asking the user for an earlier request). The key file is read under
// AUTO_ROUTER_KEY_LOCK and unsealed after it, without waiting behind another keyring request.
// Failure: read_router_key's texts, KEYRING_BUSY_TEXT. Pool thread; call without the lock.
Result<AutoRouterStatus> router_key_status(const platform::Environment& env);

// Seals the trimmed key (making the key folder, and the master key under the folder's
// ROUTER_KEY_LOCK_FILE_NAME when it is the first), then, under AUTO_ROUTER_KEY_LOCK, renames a
// new key file (written as "auto-router.<pid>.tmp") over the old one; the key is not read back.
// Failure: INVALID_KEY_TEXT, NO_LOCAL_STORAGE_TEXT, PROTECTED_STORAGE_UNAVAILABLE_TEXT (also when
// no Secret Service answers: a key is never kept unsealed), KEYRING_NO_ANSWER_TEXT,
// CREATE_STORAGE_TEXT, PROTECTED_STORAGE_ACCESS_TEXT, SAVE_KEY_TEXT, FINISH_SAVE_TEXT; the old key
// file stays as it was and no temporary file is left. Pool thread; call without the lock.
Result<AutoRouterStatus> save_router_key(const platform::Environment& env, std::string_view key);

// Deletes the key file without reading it (under AUTO_ROUTER_KEY_LOCK); no file is no failure.
// Failure: NO_LOCAL_STORAGE_TEXT, REMOVE_KEY_TEXT. Pool thread; call without the lock.
Result<AutoRouterStatus> remove_router_key(const platform::Environment& env);

}  // namespace velmo::auto_router
