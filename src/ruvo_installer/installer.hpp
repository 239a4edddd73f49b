#pragma once
// The agent installer: downloads the latest release's Linux executable into the managed folder
// <local data>/tools/ruvo, proves it (size window, SHA-256 while writing, ELF x86-64 header,
// the version it reports) and only then swaps it in, keeping the previous copy until the new
// one has answered. A managed copy that already answers its version probe is left alone.
//
// Sound forms kept here: every address of the install, redirects included, must be https
// (a plain-http hop would let anyone forge both the digest and the executable that is then
// run); the install lock is an OS file lock, so a crashed install cannot block later ones.
//
// The area is seen from outside through its face, ruvo_installer/commands.hpp; this header is
// its inside, for the area's own sources and its tests.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "platform/url.hpp"
#include "ruvo/discovery.hpp"
#include "ruvo_installer/commands.hpp"  // the face

namespace velmo {
class CommandTable;
}

namespace velmo::ruvo_installer {

inline constexpr std::string_view INSTALL_PROGRESS_EVENT = "ruvo://install-progress";
inline constexpr std::string_view INSTALL_LOCK_NAME = "ruvo-install.lock";
inline constexpr std::string_view MANAGED_EXECUTABLE_NAME = "ruvo";
inline constexpr std::string_view RELEASE_ASSET_NAME = "ruvo-linux-x64";
inline constexpr std::uint64_t MIN_DOWNLOAD_BYTES = 33'554'432;   // 32 MiB
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 536'870'912;  // 512 MiB

// Where the release lives and how it is fetched. The addresses and hosts default to the
// build-time settings (CMake cache variables VELMO_RUVO_RELEASE_API_URL,
// VELMO_RUVO_RELEASE_DOWNLOAD_BASE, VELMO_RUVO_DOWNLOAD_HOSTS); tests point them elsewhere.
struct InstallerConfig {
    std::string release_api_url;             // the latest-release description (JSON)
    std::string download_base;               // + "/" + tag + "/" + asset name
    std::vector<std::string> allowed_hosts;  // hosts a redirect may reach
    std::string asset_name = std::string(RELEASE_ASSET_NAME);
    std::optional<std::string> ca_file;  // trusted instead of the system's bundle
    std::uint64_t min_bytes = MIN_DOWNLOAD_BYTES;
    std::uint64_t max_bytes = MAX_DOWNLOAD_BYTES;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds request_timeout{std::chrono::seconds(1800)};
    std::chrono::milliseconds progress_interval{500};

    // The build-time settings.
    static InstallerConfig from_build();
};

// What one install works with.
struct InstallContext {
    ruvo::RuvoSystem system;  // environment (data folder, proxies) and probe limits
    EventEmitter& events;
    const platform::Clock& clock;  // the progress clock
    InstallerConfig config;
};

// Every step of the install; returns the managed executable and its version. Lock, staging file
// and (after success) backup are gone on every way out. Blocking; one pool thread; emits
// ruvo://install-progress from it with ALREADY_INSTALLED_TEXT (version, and nothing more),
// CHECKING_TEXT, DOWNLOADING_TEXT (version), VERIFYING_TEXT, INSTALLING_TEXT, INSTALLED_TEXT
// (version). Failure, in the order of the steps: the texts of managed_executable_path,
// MANAGED_PATH_INVALID_TEXT, MANAGED_FOLDER_FAILED_TEXT (cause), LOCK_FAILED_TEXT (cause),
// INSTALL_IN_PROGRESS_TEXT, CLIENT_FAILED_TEXT (cause), RELEASE_QUERY_FAILED_TEXT (cause or HTTP
// status, redirect refusals included), RELEASE_INVALID_TEXT (reader's text),
// RELEASE_VERSION_INVALID_TEXT, RELEASE_ASSET_MISSING_TEXT (tag, asset),
// RELEASE_DIGEST_MISSING_TEXT, RELEASE_DIGEST_INVALID_TEXT, DOWNLOAD_FAILED_TEXT (cause or HTTP
// status), DOWNLOAD_SIZE_REFUSED_TEXT (announced size), STAGING_CREATE_FAILED_TEXT (cause),
// DOWNLOAD_TOO_LARGE_TEXT, STAGING_WRITE_FAILED_TEXT (cause), DOWNLOAD_INTERRUPTED_TEXT (cause),
// STAGING_FINISH_FAILED_TEXT (cause), DOWNLOAD_TOO_SMALL_TEXT, DOWNLOAD_SIZE_MISMATCH_TEXT,
// DIGEST_MISMATCH_TEXT, the texts of verify_downloaded_executable, NOT_AN_EXECUTABLE_TEXT,
// STAGED_PROBE_FAILED_TEXT, STAGED_VERSION_MISMATCH_TEXT (reported version, tag),
// BACKUP_FAILED_TEXT (cause), ACTIVATE_FAILED_TEXT (cause), FINAL_PROBE_FAILED_TEXT and
// FINAL_VERSION_MISMATCH_TEXT (reported version; the previous copy is put back in both).
std::expected<ruvo::ResolvedRuvoBinary, std::string> install_ruvo_binary(
    const InstallContext& context);

// <local data>/tools/ruvo/ruvo for `env`. Failure: LOCAL_DATA_FAILED_TEXT (the data-folder
// text). Any thread.
std::expected<std::string, std::string> managed_executable_path(const platform::Environment& env);

// "vN.N.N" (each part ASCII digits, not empty) without its "v"; nullopt otherwise. Any thread.
std::optional<std::string> parse_release_version(std::string_view tag);

// "sha256:" followed by 64 hexadecimal digits (either case) as 32 bytes; nullopt otherwise.
// Any thread.
std::optional<std::array<std::uint8_t, 32>> parse_release_digest(std::string_view digest);

// Whether a whitespace-separated token of `version_output`, less a "ruvo/" or "v" prefix and
// any surrounding characters other than ASCII letters, digits and '.', equals the tag's
// version. Any thread.
bool version_matches_release(std::string_view version_output, std::string_view tag);

// The redirect decision: refuses past `requested` >= 5 (REDIRECT_LIMIT_TEXT), a host outside
// `allowed_hosts` (REDIRECT_HOST_TEXT) and any scheme but https (REDIRECT_NOT_HTTPS_TEXT). Any
// thread.
std::expected<void, std::string> release_redirect_policy(
    const std::vector<std::string>& allowed_hosts, const platform::Url& target, int requested);

// Whether the file starts with a 64-bit little-endian x86-64 ELF executable or shared-object
// header. Failure: VERIFY_OPEN_FAILED_TEXT (cause), DOWNLOAD_INCOMPLETE_TEXT (cause; for a short
// file, SHORT_FILE_TEXT). Any thread.
std::expected<bool, std::string> verify_downloaded_executable(const std::string& path);

// ---------------------------------------------------------------- texts

// install_ruvo_binary: progress messages.
inline constexpr std::string_view ALREADY_INSTALLED_TEXT = "Ruvo {} já está instalado.";
inline constexpr std::string_view CHECKING_TEXT = "Consultando a versão oficial do Ruvo…";
inline constexpr std::string_view DOWNLOADING_TEXT = "Baixando Ruvo {}…";
inline constexpr std::string_view VERIFYING_TEXT =
    "Verificando o hash de integridade e a versão do Ruvo…";
inline constexpr std::string_view INSTALLING_TEXT = "Instalando na pasta privada do Ruvo Roruvo…";
inline constexpr std::string_view INSTALLED_TEXT = "Ruvo {} instalado e verificado.";

// install_ruvo_binary: failures.
inline constexpr std::string_view MANAGED_PATH_INVALID_TEXT =
    "o caminho de instalação local do Ruvo é inválido";
inline constexpr std::string_view MANAGED_FOLDER_FAILED_TEXT =
    "não foi possível criar a pasta gerenciada do Ruvo: {}";
inline constexpr std::string_view LOCK_FAILED_TEXT =
    "não foi possível reservar a instalação do Ruvo: {}";
inline constexpr std::string_view INSTALL_IN_PROGRESS_TEXT =
    "já existe uma instalação do Ruvo em andamento";
inline constexpr std::string_view CLIENT_FAILED_TEXT =
    "não foi possível preparar o download seguro: {}";
inline constexpr std::string_view RELEASE_QUERY_FAILED_TEXT =
    "não foi possível consultar o release oficial do Ruvo: {}";
inline constexpr std::string_view RELEASE_INVALID_TEXT =
    "a resposta do release oficial do Ruvo é inválida: {}";
inline constexpr std::string_view RELEASE_VERSION_INVALID_TEXT =
    "o release oficial retornou uma versão em formato inesperado";
inline constexpr std::string_view RELEASE_ASSET_MISSING_TEXT =
    "o release {} não publicou o binário {}";
inline constexpr std::string_view RELEASE_DIGEST_MISSING_TEXT =
    "o release não publicou SHA-256 para o binário; instalação cancelada";
inline constexpr std::string_view RELEASE_DIGEST_INVALID_TEXT =
    "o release publicou um SHA-256 inválido; instalação cancelada";
inline constexpr std::string_view DOWNLOAD_FAILED_TEXT =
    "não foi possível baixar o binário oficial do Ruvo: {}";
inline constexpr std::string_view DOWNLOAD_SIZE_REFUSED_TEXT =
    "o tamanho do download ({} bytes) está fora do limite seguro";
inline constexpr std::string_view STAGING_CREATE_FAILED_TEXT =
    "não foi possível criar o arquivo temporário do Ruvo: {}";
inline constexpr std::string_view DOWNLOAD_TOO_LARGE_TEXT =
    "o binário excedeu o limite máximo de download";
inline constexpr std::string_view STAGING_WRITE_FAILED_TEXT =
    "não foi possível gravar o binário temporário do Ruvo: {}";
inline constexpr std::string_view DOWNLOAD_INTERRUPTED_TEXT =
    "o download do Ruvo foi interrompido: {}";
inline constexpr std::string_view STAGING_FINISH_FAILED_TEXT =
    "não foi possível finalizar o arquivo do Ruvo: {}";
inline constexpr std::string_view DOWNLOAD_TOO_SMALL_TEXT =
    "o download terminou antes do tamanho mínimo esperado para o Ruvo";
inline constexpr std::string_view DOWNLOAD_SIZE_MISMATCH_TEXT =
    "o tamanho recebido do Ruvo não corresponde ao informado pelo servidor";
inline constexpr std::string_view DIGEST_MISMATCH_TEXT =
    "a verificação SHA-256 do Ruvo falhou; o arquivo não foi instalado";
inline constexpr std::string_view NOT_AN_EXECUTABLE_TEXT =
    "o arquivo baixado não é um executável Linux válido";
inline constexpr std::string_view STAGED_PROBE_FAILED_TEXT =
    "não foi possível validar o executável oficial baixado do Ruvo. Tente novamente; se "
    "persistir, verifique se o antivírus não bloqueou o arquivo.";
inline constexpr std::string_view STAGED_VERSION_MISMATCH_TEXT =
    "a versão do binário ({}) não corresponde ao release {}";
inline constexpr std::string_view BACKUP_FAILED_TEXT =
    "não foi possível preservar a instalação gerenciada anterior: {}";
inline constexpr std::string_view ACTIVATE_FAILED_TEXT =
    "não foi possível ativar o binário verificado do Ruvo: {}";
inline constexpr std::string_view FINAL_PROBE_FAILED_TEXT =
    "o Ruvo foi movido para a pasta gerenciada, mas falhou na verificação final. A "
    "instalação anterior foi restaurada.";
inline constexpr std::string_view FINAL_VERSION_MISMATCH_TEXT =
    "a verificação após instalação retornou uma versão inesperada: {}";

// managed_executable_path.
inline constexpr std::string_view LOCAL_DATA_FAILED_TEXT =
    "não foi possível localizar os dados locais do Ruvo Roruvo: {}";

// release_redirect_policy.
inline constexpr std::string_view REDIRECT_LIMIT_TEXT = "limite de redirecionamentos excedido";
inline constexpr std::string_view REDIRECT_HOST_TEXT = "redirecionamento para host não autorizado";
inline constexpr std::string_view REDIRECT_NOT_HTTPS_TEXT =
    "redirecionamento para endereço sem HTTPS não autorizado";

// verify_downloaded_executable.
inline constexpr std::string_view VERIFY_OPEN_FAILED_TEXT =
    "não foi possível verificar o arquivo do Ruvo: {}";
inline constexpr std::string_view DOWNLOAD_INCOMPLETE_TEXT =
    "o arquivo baixado do Ruvo está incompleto: {}";
inline constexpr std::string_view SHORT_FILE_TEXT = "failed to fill whole buffer";

// installer_commands: followed by the description of the abnormal end.
inline constexpr std::string_view INSTALL_TASK_FAILED_PREFIX =
    "não foi possível iniciar a instalação do Ruvo: ";

}  // namespace velmo::ruvo_installer
