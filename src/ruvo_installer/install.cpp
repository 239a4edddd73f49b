// install_ruvo_binary: from the managed-copy check to the verified, activated executable.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "contract/json.hpp"
#include "contract/records/runtime_records.hpp"
#include "lib/path_helpers.hpp"
#include "platform/app_paths.hpp"
#include "platform/fd.hpp"
#include "platform/http_client.hpp"
#include "platform/sha256.hpp"
#include "platform/uuid.hpp"
#include "ruvo_installer/installer.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo_installer {

namespace fs = std::filesystem;

namespace {

// A bound on the release description; it is a few kilobytes in practice.
constexpr std::size_t MAX_RELEASE_BODY_BYTES = 16u * 1024u * 1024u;

std::string system_text(int error) {
    return std::generic_category().message(error);
}

void emit(const InstallContext& context, std::string_view stage, std::string message,
          std::optional<std::uint64_t> downloaded, std::optional<std::uint64_t> total) {
    contract::InstallProgress progress{std::string(stage), std::move(message), downloaded, total};
    // A lost progress event does not stop the install.
    (void)context.events.emit(INSTALL_PROGRESS_EVENT, contract::to_compact_json(progress));
}

// The install lock: an exclusive flock on ruvo-install.lock, which the kernel drops when the
// process ends, so a crash leaves nothing that blocks the next install. The file is removed on
// release while still locked; a holder that finds its file replaced gives way.
class InstallLock {
  public:
    static std::expected<InstallLock, std::string> take(const fs::path& path) {
        const int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        const int open_error = errno;
        platform::UniqueFd fd(raw);
        if (!fd) {
            return std::unexpected("não foi possível reservar a instalação do Ruvo: " +
                                   system_text(open_error));
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::unexpected(std::string(IN_PROGRESS));
            return std::unexpected("não foi possível reservar a instalação do Ruvo: " +
                                   system_text(errno));
        }
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            return std::unexpected(std::string(IN_PROGRESS));
        }
        return InstallLock(path, std::move(fd));
    }
    InstallLock(InstallLock&&) = default;
    InstallLock& operator=(InstallLock&&) = delete;
    ~InstallLock() {
        if (fd_) (void)::unlink(path_.c_str());
    }

    static constexpr std::string_view IN_PROGRESS = "já existe uma instalação do Ruvo em andamento";

  private:
    InstallLock(fs::path path, platform::UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}
    fs::path path_;
    platform::UniqueFd fd_;
};

// Removes the staging file on the way out unless it was moved into place.
struct StagingGuard {
    fs::path path;
    bool armed = false;
    ~StagingGuard() {
        if (armed) (void)::unlink(path.c_str());
    }
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The version probe of a file just written: another thread's child may still hold the write
// descriptor until its exec, which makes exec fail with ETXTBSY for a moment.
std::expected<std::string, std::string> probe_fresh_file(const ruvo::RuvoSystem& system,
                                                         const std::string& path) {
    auto version = ruvo::probe_ruvo_version(system, path);
    for (int attempt = 0;
         attempt < 5 && !version && version.error().find("Text file busy") != std::string::npos;
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        version = ruvo::probe_ruvo_version(system, path);
    }
    return version;
}

// Moves the previous copy aside and the verified file into place; the backup path, if any.
std::expected<std::optional<fs::path>, std::string> activate_verified_binary(
    const fs::path& staging, const fs::path& managed) {
    std::optional<fs::path> backup;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(managed, ec))) {
        fs::path aside = managed.parent_path() / ("ruvo." + platform::uuid_v4() + ".bak");
        if (::rename(managed.c_str(), aside.c_str()) != 0) {
            return std::unexpected("não foi possível preservar a instalação gerenciada anterior: " +
                                   system_text(errno));
        }
        backup = aside;
    }
    if (::rename(staging.c_str(), managed.c_str()) != 0) {
        const int error = errno;
        if (backup) (void)::rename(backup->c_str(), managed.c_str());
        return std::unexpected("não foi possível ativar o binário verificado do Ruvo: " +
                               system_text(error));
    }
    return backup;
}

void restore_previous_install(const fs::path& managed, const std::optional<fs::path>& backup) {
    (void)::unlink(managed.c_str());
    if (backup) (void)::rename(backup->c_str(), managed.c_str());
}

}  // namespace

InstallerConfig InstallerConfig::from_build() {
    InstallerConfig config;
    config.release_api_url = VELMO_RUVO_RELEASE_API_URL;
    config.download_base = VELMO_RUVO_RELEASE_DOWNLOAD_BASE;
    std::string_view hosts = VELMO_RUVO_DOWNLOAD_HOSTS;
    while (!hosts.empty()) {
        std::size_t sep = hosts.find(',');
        std::string_view host = hosts.substr(0, sep);
        if (!host.empty()) config.allowed_hosts.emplace_back(host);
        if (sep == std::string_view::npos) break;
        hosts.remove_prefix(sep + 1);
    }
    return config;
}

std::expected<std::string, std::string> managed_executable_path(const platform::Environment& env) {
    auto paths = platform::AppPaths::from_environment(env);
    if (!paths) {
        return std::unexpected("não foi possível localizar os dados locais do Ruvo Roruvo: " +
                               paths.error());
    }
    return display_path(paths->local_data_dir / "tools" / "ruvo" /
                        std::string(MANAGED_EXECUTABLE_NAME));
}

std::expected<ruvo::ResolvedRuvoBinary, std::string> install_ruvo_binary(
    const InstallContext& context) {
    const InstallerConfig& config = context.config;
    const ruvo::RuvoSystem& system = context.system;

    // A managed copy that answers is reported and left alone.
    auto managed_text = managed_executable_path(system.env);
    if (!managed_text) return std::unexpected(managed_text.error());
    const fs::path managed(*managed_text);
    std::error_code ec;
    if (fs::is_regular_file(managed, ec)) {
        if (auto version = ruvo::probe_ruvo_version(system, *managed_text)) {
            emit(context, "done", text::fill("Ruvo {} já está instalado.", *version), std::nullopt,
                 std::nullopt);
            return ruvo::ResolvedRuvoBinary{*managed_text, *version};
        }
    }

    // The managed folder and the lock.
    const fs::path folder = managed.parent_path();
    if (folder.empty()) {
        return std::unexpected(std::string("o caminho de instalação local do Ruvo é inválido"));
    }
    fs::create_directories(folder, ec);
    if (ec) {
        return std::unexpected("não foi possível criar a pasta gerenciada do Ruvo: " +
                               ec.message());
    }
    auto lock = InstallLock::take(folder / std::string(INSTALL_LOCK_NAME));
    if (!lock) return std::unexpected(lock.error());

    emit(context, "checking", "Consultando a versão oficial do Ruvo…", std::nullopt, std::nullopt);

    // One client for both requests; https only, every redirect decided here.
    platform::HttpClientOptions options;
    options.user_agent = "Ruvo-Roruvo";
    options.connect_timeout = config.connect_timeout;
    options.total_timeout = config.request_timeout;
    options.protocols = "https";
    options.ca_file = config.ca_file;
    options.environment = system.env;
    const std::vector<std::string> hosts = config.allowed_hosts;
    auto client = platform::HttpClient::create(
        std::move(options), [hosts](const platform::Url& target, int requested) {
            return release_redirect_policy(hosts, target, requested);
        });
    if (!client)
        return std::unexpected("não foi possível preparar o download seguro: " + client.error());

    // The release description.
    platform::HttpRequest release_request;
    release_request.url = config.release_api_url;
    release_request.headers = {{"Accept", "application/vnd.github+json"}};
    auto release_answer = client->fetch(release_request, MAX_RELEASE_BODY_BYTES);
    const std::string release_failure = "não foi possível consultar o release oficial do Ruvo: ";
    if (!release_answer) return std::unexpected(release_failure + release_answer.error().message);
    if (release_answer->head.status < 200 || release_answer->head.status > 299) {
        return std::unexpected(release_failure +
                               platform::http_status_error_text(release_answer->head.status,
                                                                release_answer->head.url));
    }
    auto release = contract::read_json_text<contract::Release>(release_answer->body);
    if (!release) {
        return std::unexpected("a resposta do release oficial do Ruvo é inválida: " +
                               release.error());
    }

    // Version, asset and digest.
    auto version = parse_release_version(release->tag_name);
    if (!version) {
        return std::unexpected(
            std::string("o release oficial retornou uma versão em formato inesperado"));
    }
    const contract::ReleaseAsset* asset = nullptr;
    for (const auto& candidate : release->assets) {
        if (candidate.name == config.asset_name) {
            asset = &candidate;
            break;
        }
    }
    if (asset == nullptr) {
        return std::unexpected(text::fill("o release {} não publicou o binário {}",
                                          release->tag_name, config.asset_name));
    }
    if (!asset->digest) {
        return std::unexpected(
            std::string("o release não publicou SHA-256 para o binário; instalação cancelada"));
    }
    auto expected_digest = parse_release_digest(*asset->digest);
    if (!expected_digest) {
        return std::unexpected(
            std::string("o release publicou um SHA-256 inválido; instalação cancelada"));
    }

    // Download into the staging file, hashing while writing.
    StagingGuard staging{folder / ("ruvo." + platform::uuid_v4() + ".part")};
    platform::UniqueFd staging_fd;
    platform::Sha256 sha;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> announced;
    const std::string progress_text = text::fill("Baixando Ruvo {}…", *version);
    auto last_progress = context.clock.monotonic_now();

    platform::HttpRequest download;
    download.url = config.download_base + "/" + release->tag_name + "/" + config.asset_name;
    const std::string download_failure = "não foi possível baixar o binário oficial do Ruvo: ";
    auto head = client->stream(
        download,
        [&](const platform::HttpHead& h) -> std::expected<bool, std::string> {
            if (h.status < 200 || h.status > 299) {
                return std::unexpected(download_failure +
                                       platform::http_status_error_text(h.status, h.url));
            }
            announced = h.content_length;
            if (announced && (*announced < config.min_bytes || *announced > config.max_bytes)) {
                return std::unexpected(text::fill(
                    "o tamanho do download ({} bytes) está fora do limite seguro", *announced));
            }
            const int raw = ::open(staging.path.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            const int error = errno;
            if (raw < 0) {
                return std::unexpected("não foi possível criar o arquivo temporário do Ruvo: " +
                                       system_text(error));
            }
            staging_fd = platform::UniqueFd(raw);
            staging.armed = true;
            emit(context, "downloading", progress_text, 0, announced);
            last_progress = context.clock.monotonic_now();
            return true;
        },
        [&](std::string_view piece) -> std::expected<void, std::string> {
            total += piece.size();
            if (total > config.max_bytes) {
                return std::unexpected(
                    std::string("o binário excedeu o limite máximo de download"));
            }
            sha.update(piece);
            if (auto written = write_all(staging_fd.get(), piece); !written) {
                return std::unexpected("não foi possível gravar o binário temporário do Ruvo: " +
                                       written.error());
            }
            auto now = context.clock.monotonic_now();
            if (now - last_progress >= config.progress_interval) {
                emit(context, "downloading", progress_text, total, announced);
                last_progress = now;
            }
            return {};
        });
    if (!head) {
        const auto& error = head.error();
        if (error.kind == platform::HttpErrorKind::Callback) return std::unexpected(error.message);
        if (error.head_received) {
            return std::unexpected("o download do Ruvo foi interrompido: " + error.message);
        }
        return std::unexpected(download_failure + error.message);
    }

    // Flush, then size and digest.
    if (::fsync(staging_fd.get()) != 0) {
        return std::unexpected("não foi possível finalizar o arquivo do Ruvo: " +
                               system_text(errno));
    }
    staging_fd = platform::UniqueFd();
    if (total < config.min_bytes) {
        return std::unexpected(
            std::string("o download terminou antes do tamanho mínimo esperado para o Ruvo"));
    }
    if (announced && total != *announced) {
        return std::unexpected(
            std::string("o tamanho recebido do Ruvo não corresponde ao informado pelo servidor"));
    }
    if (sha.finish() != *expected_digest) {
        return std::unexpected(
            std::string("a verificação SHA-256 do Ruvo falhou; o arquivo não foi instalado"));
    }

    // The image header, then the version the file itself reports.
    auto header = verify_downloaded_executable(staging.path.string());
    if (!header) return std::unexpected(header.error());
    if (!*header) {
        return std::unexpected(std::string("o arquivo baixado não é um executável Linux válido"));
    }
    if (::chmod(staging.path.c_str(), 0755) != 0) {
        return std::unexpected("não foi possível finalizar o arquivo do Ruvo: " +
                               system_text(errno));
    }
    emit(context, "verifying", "Verificando o hash de integridade e a versão do Ruvo…", total,
         announced);
    auto staged_version = probe_fresh_file(system, staging.path.string());
    if (!staged_version) {
        return std::unexpected(std::string(
            "não foi possível validar o executável oficial baixado do Ruvo. Tente novamente; se "
            "persistir, verifique se o antivírus não bloqueou o arquivo."));
    }
    if (!version_matches_release(*staged_version, release->tag_name)) {
        return std::unexpected(text::fill("a versão do binário ({}) não corresponde ao release {}",
                                          *staged_version, release->tag_name));
    }

    // Activation, then the same proof on the copy in place.
    emit(context, "installing", "Instalando na pasta privada do Ruvo Roruvo…", total, announced);
    auto backup = activate_verified_binary(staging.path, managed);
    if (!backup) return std::unexpected(backup.error());
    staging.armed = false;
    auto installed_version = probe_fresh_file(system, *managed_text);
    if (!installed_version) {
        restore_previous_install(managed, *backup);
        return std::unexpected(std::string(
            "o Ruvo foi movido para a pasta gerenciada, mas falhou na verificação final. A "
            "instalação anterior foi restaurada."));
    }
    if (!version_matches_release(*installed_version, release->tag_name)) {
        restore_previous_install(managed, *backup);
        return std::unexpected(
            text::fill("a verificação após instalação retornou uma versão inesperada: {}",
                       *installed_version));
    }

    // Done: the previous copy goes.
    if (*backup) (void)::unlink((*backup)->c_str());
    emit(context, "done", text::fill("Ruvo {} instalado e verificado.", *installed_version), total,
         announced);
    return ruvo::ResolvedRuvoBinary{*managed_text, *installed_version};
}

}  // namespace velmo::ruvo_installer
