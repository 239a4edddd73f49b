#pragma once
// The agent installer: downloads the latest release's Linux executable into the managed folder
// <local data>/tools/ruvo, proves it (size window, SHA-256 while writing, ELF x86-64 header,
// the version it reports) and only then swaps it in, keeping the previous copy until the new
// one has answered. A managed copy that already answers its version probe is left alone.
//
// Sound forms kept here: every address of the install, redirects included, must be https
// (a plain-http hop would let anyone forge both the digest and the executable that is then
// run); the install lock is an OS file lock, so a crashed install cannot block later ones.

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

// Every step of the install; returns the managed executable and its version, or the failing
// step's Portuguese text. Lock, staging file and (after success) backup are gone on every way
// out. Blocking; one pool thread; emits ruvo://install-progress from it.
std::expected<ruvo::ResolvedRuvoBinary, std::string> install_ruvo_binary(
    const InstallContext& context);

// <local data>/tools/ruvo/ruvo for `env`; fails with the data-folder text. Any thread.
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

// The redirect decision: refuses past `requested` >= 5 ("limite de redirecionamentos
// excedido"), a host outside `allowed_hosts` ("redirecionamento para host não autorizado") and
// any scheme but https ("redirecionamento para endereço sem HTTPS não autorizado"). Any thread.
std::expected<void, std::string> release_redirect_policy(
    const std::vector<std::string>& allowed_hosts, const platform::Url& target, int requested);

// Whether the file starts with a 64-bit little-endian x86-64 ELF executable or shared-object
// header. Fails with "não foi possível verificar o arquivo do Ruvo: " + cause or "o arquivo
// baixado do Ruvo está incompleto: " + cause (a short file: "failed to fill whole buffer").
// Any thread.
std::expected<bool, std::string> verify_downloaded_executable(const std::string& path);

// install_ruvo, for add_commands: the install on the pool, then the discovery status of the
// installed copy as the reply. Any thread.
std::span<const CommandSpec> installer_commands();

}  // namespace velmo::ruvo_installer
