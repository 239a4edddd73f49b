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
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo_installer {

namespace fs = std::filesystem;

namespace {

// A bound on the release description; it is a few kilobytes in practice.
constexpr std::size_t MAX_RELEASE_BODY_BYTES = 16u * 1024u * 1024u;

// Sends one InstallProgress event; downloaded and total stay empty for stages that have no byte
// counts.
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
    // Opens or creates the lock file without following a symlink, then tries a non-blocking
    // exclusive flock, so a second install gets INSTALL_IN_PROGRESS_TEXT at once instead of
    // waiting.
    static std::expected<InstallLock, std::string> take(const fs::path& path) {
        const int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // errno is saved right after open, before any other call can change it.
        const int open_error = errno;
        platform::UniqueFd fd(raw);
        if (!fd) {
            return std::unexpected(
                text::fill(LOCK_FAILED_TEXT, text::system_error_text(open_error)));
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::unexpected(std::string(INSTALL_IN_PROGRESS_TEXT));
            return std::unexpected(text::fill(LOCK_FAILED_TEXT, text::system_error_text(errno)));
        }
        struct stat held {
        }, named{};
        // The locked descriptor must still be the file named by path: if a releasing holder
        // unlinked it and someone created a new one in between, this flock guards a file nobody
        // else will open, so the take gives way.
        if (::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            return std::unexpected(std::string(INSTALL_IN_PROGRESS_TEXT));
        }
        return InstallLock(path, std::move(fd));
    }
    InstallLock(InstallLock&&) = default;
    InstallLock& operator=(InstallLock&&) = delete;
    // The unlink runs while the flock is still held, since fd_ closes only after the body; a
    // moved-from lock has an empty fd_ and removes nothing.
    ~InstallLock() {
        if (fd_) (void)::unlink(path_.c_str());
    }

  private:
    InstallLock(fs::path path, platform::UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}
    fs::path path_;
    platform::UniqueFd fd_;
};

// Removes the staging file on the way out unless it was moved into place.
struct StagingGuard {
    fs::path path;
    // Set only once this process has created the staging file, so an earlier failure unlinks
    // nothing.
    bool armed = false;
    ~StagingGuard() {
        if (armed) (void)::unlink(path.c_str());
    }
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Partial writes loop over the rest of the bytes; EINTR retries the same write.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(text::system_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The version probe of a file just written: another thread's child may still hold the write
// descriptor until its exec, which makes exec fail with ETXTBSY for a moment.
std::expected<std::string, std::string> probe_fresh_file(const ruvo::RuvoSystem& system,
                                                         const std::string& path) {
    auto version = ruvo::probe_ruvo_version(system, path);
    // At most five retries, 50 ms apart (about 250 ms in all), and only while the error text
    // contains "Text file busy"; any other failure returns at once.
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
        // A fresh UUID in the backup name keeps an older .bak from being overwritten.
        fs::path aside = managed.parent_path() / ("ruvo." + platform::uuid_v4() + ".bak");
        if (::rename(managed.c_str(), aside.c_str()) != 0) {
            return std::unexpected(text::fill(BACKUP_FAILED_TEXT, text::system_error_text(errno)));
        }
        backup = aside;
    }
    if (::rename(staging.c_str(), managed.c_str()) != 0) {
        const int error = errno;
        // If the verified file cannot be renamed in, the backup is renamed back so the previous
        // copy stays in place.
        if (backup) (void)::rename(backup->c_str(), managed.c_str());
        return std::unexpected(text::fill(ACTIVATE_FAILED_TEXT, text::system_error_text(error)));
    }
    return backup;
}

// Used after the activated copy fails its probe: the new file is removed and the backup returned;
// with no backup the managed path is left empty.
void restore_previous_install(const fs::path& managed, const std::optional<fs::path>& backup) {
    (void)::unlink(managed.c_str());
    if (backup) (void)::rename(backup->c_str(), managed.c_str());
}

}  // namespace

InstallerConfig InstallerConfig::from_build() {
    InstallerConfig config;
    config.release_api_url = VELMO_RUVO_RELEASE_API_URL;
    config.download_base = VELMO_RUVO_RELEASE_DOWNLOAD_BASE;
    // A comma-separated build constant; empty items are skipped, so "a.example,,b.example" gives
    // two hosts and an empty constant gives none.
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
    if (!paths) return std::unexpected(text::fill(LOCAL_DATA_FAILED_TEXT, paths.error()));
    // The managed copy lives under the local data folder at tools/ruvo/, returned as text through
    // display_path.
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
    // Only a regular file whose version probe succeeds ends the install early; a file that fails
    // the probe is replaced by a fresh download.
    if (fs::is_regular_file(managed, ec)) {
        if (auto version = ruvo::probe_ruvo_version(system, *managed_text)) {
            emit(context, "done", text::fill(ALREADY_INSTALLED_TEXT, *version), std::nullopt,
                 std::nullopt);
            return ruvo::ResolvedRuvoBinary{*managed_text, *version};
        }
    }

    // The managed folder and the lock.
    const fs::path folder = managed.parent_path();
    if (folder.empty()) return std::unexpected(std::string(MANAGED_PATH_INVALID_TEXT));
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(text::fill(MANAGED_FOLDER_FAILED_TEXT, text::system_error_text(ec)));
    // Taken after the early return, so reporting an existing copy never waits on the lock; it is
    // held until this function returns on any path, and its file is removed then.
    auto lock = InstallLock::take(folder / std::string(INSTALL_LOCK_NAME));
    if (!lock) return std::unexpected(lock.error());

    emit(context, "checking", std::string(CHECKING_TEXT), std::nullopt, std::nullopt);

    // One client for both requests; https only, every redirect decided here.
    platform::HttpClientOptions options;
    options.user_agent = "Ruvo-Roruvo";
    options.connect_timeout = config.connect_timeout;
    options.total_timeout = config.request_timeout;
    // Only https is allowed, and every redirect is decided by release_redirect_policy over a copy
    // of the allowed hosts owned by the callback.
    options.protocols = "https";
    options.ca_file = config.ca_file;
    options.environment = system.env;
    const std::vector<std::string> hosts = config.allowed_hosts;
    auto client = platform::HttpClient::create(
        std::move(options), [hosts](const platform::Url& target, int requested) {
            return release_redirect_policy(hosts, target, requested);
        });
    if (!client) return std::unexpected(text::fill(CLIENT_FAILED_TEXT, client.error()));

    // The release description.
    platform::HttpRequest release_request;
    release_request.url = config.release_api_url;
    release_request.headers = {{"Accept", "application/vnd.github+json"}};
    auto release_answer = client->fetch(release_request, MAX_RELEASE_BODY_BYTES);
    if (!release_answer) {
        return std::unexpected(
            text::fill(RELEASE_QUERY_FAILED_TEXT, release_answer.error().message));
    }
    // A completed request with a status outside 200 to 299 still fails, reported with the status
    // and the final URL.
    if (release_answer->head.status < 200 || release_answer->head.status > 299) {
        return std::unexpected(text::fill(
            RELEASE_QUERY_FAILED_TEXT, platform::http_status_error_text(release_answer->head.status,
                                                                        release_answer->head.url)));
    }
    auto release = contract::read_json_text<contract::Release>(release_answer->body);
    if (!release) return std::unexpected(text::fill(RELEASE_INVALID_TEXT, release.error()));

    // Version, asset and digest.
    auto version = parse_release_version(release->tag_name);
    if (!version) {
        return std::unexpected(std::string(RELEASE_VERSION_INVALID_TEXT));
    }
    // The first asset named exactly config.asset_name is used; later ones with the same name are
    // ignored.
    const contract::ReleaseAsset* asset = nullptr;
    for (const auto& candidate : release->assets) {
        if (candidate.name == config.asset_name) {
            asset = &candidate;
            break;
        }
    }
    if (asset == nullptr) {
        return std::unexpected(
            text::fill(RELEASE_ASSET_MISSING_TEXT, release->tag_name, config.asset_name));
    }
    // A release asset without a published digest is refused, so no download is accepted without a
    // hash to compare.
    if (!asset->digest) {
        return std::unexpected(std::string(RELEASE_DIGEST_MISSING_TEXT));
    }
    auto expected_digest = parse_release_digest(*asset->digest);
    if (!expected_digest) {
        return std::unexpected(std::string(RELEASE_DIGEST_INVALID_TEXT));
    }

    // Download into the staging file, hashing while writing.
    StagingGuard staging{folder / ("ruvo." + platform::uuid_v4() + ".part")};
    platform::UniqueFd staging_fd;
    platform::Sha256 sha;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> announced;
    const std::string progress_text = text::fill(DOWNLOADING_TEXT, *version);
    auto last_progress = context.clock.monotonic_now();

    platform::HttpRequest download;
    // The download URL is built from the tag and the configured asset name, for example
    // download_base + "/v1.2.3/" + asset_name.
    download.url = config.download_base + "/" + release->tag_name + "/" + config.asset_name;
    auto head = client->stream(
        download,
        [&](const platform::HttpHead& h) -> std::expected<bool, std::string> {
            // The head is judged before the staging file exists: a refused status or announced
            // size leaves nothing on disk.
            if (h.status < 200 || h.status > 299) {
                return std::unexpected(text::fill(
                    DOWNLOAD_FAILED_TEXT, platform::http_status_error_text(h.status, h.url)));
            }
            announced = h.content_length;
            // A missing Content-Length passes here; the running total and the checks after the
            // transfer still bound the size.
            if (announced && (*announced < config.min_bytes || *announced > config.max_bytes)) {
                return std::unexpected(text::fill(DOWNLOAD_SIZE_REFUSED_TEXT, *announced));
            }
            // O_EXCL with O_NOFOLLOW refuses an existing file or link at the fresh name instead of
            // writing through it.
            const int raw = ::open(staging.path.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            const int error = errno;
            if (raw < 0) {
                return std::unexpected(
                    text::fill(STAGING_CREATE_FAILED_TEXT, text::system_error_text(error)));
            }
            staging_fd = platform::UniqueFd(raw);
            staging.armed = true;
            emit(context, "downloading", progress_text, 0, announced);
            last_progress = context.clock.monotonic_now();
            return true;
        },
        [&](std::string_view piece) -> std::expected<void, std::string> {
            // The running total is checked before hashing or writing, so a body past max_bytes
            // stops the transfer even without an announced length.
            total += piece.size();
            if (total > config.max_bytes) {
                return std::unexpected(std::string(DOWNLOAD_TOO_LARGE_TEXT));
            }
            sha.update(piece);
            if (auto written = write_all(staging_fd.get(), piece); !written) {
                return std::unexpected(text::fill(STAGING_WRITE_FAILED_TEXT, written.error()));
            }
            auto now = context.clock.monotonic_now();
            // Progress is throttled to one event per progress_interval; with 250 ms and a piece
            // every 10 ms, about one piece in 25 emits.
            if (now - last_progress >= config.progress_interval) {
                emit(context, "downloading", progress_text, total, announced);
                last_progress = now;
            }
            return {};
        });
    if (!head) {
        const auto& error = head.error();
        // A callback's own error is already a full text and passes through unchanged; transport
        // errors read as interrupted once a head arrived, otherwise as failed.
        if (error.kind == platform::HttpErrorKind::CALLBACK) return std::unexpected(error.message);
        if (error.head_received) {
            return std::unexpected(text::fill(DOWNLOAD_INTERRUPTED_TEXT, error.message));
        }
        return std::unexpected(text::fill(DOWNLOAD_FAILED_TEXT, error.message));
    }

    // Flush, then size and digest.
    if (::fsync(staging_fd.get()) != 0) {
        return std::unexpected(
            text::fill(STAGING_FINISH_FAILED_TEXT, text::system_error_text(errno)));
    }
    // Closing the write descriptor before any exec of the file, since an open writer is what makes
    // exec fail with ETXTBSY.
    staging_fd = platform::UniqueFd();
    if (total < config.min_bytes) {
        return std::unexpected(std::string(DOWNLOAD_TOO_SMALL_TEXT));
    }
    // With an announced length the received count must match it exactly; 1000 announced and 999
    // received fails here.
    if (announced && total != *announced) {
        return std::unexpected(std::string(DOWNLOAD_SIZE_MISMATCH_TEXT));
    }
    if (sha.finish() != *expected_digest) {
        return std::unexpected(std::string(DIGEST_MISMATCH_TEXT));
    }

    // The image header, then the version the file itself reports.
    auto header = verify_downloaded_executable(staging.path.string());
    if (!header) return std::unexpected(header.error());
    if (!*header) return std::unexpected(std::string(NOT_AN_EXECUTABLE_TEXT));
    // Made executable only after the size, digest and header checks have all passed.
    if (::chmod(staging.path.c_str(), 0755) != 0) {
        return std::unexpected(
            text::fill(STAGING_FINISH_FAILED_TEXT, text::system_error_text(errno)));
    }
    emit(context, "verifying", std::string(VERIFYING_TEXT), total, announced);
    // The staged file must run and report the release's version before the installed copy is
    // touched.
    auto staged_version = probe_fresh_file(system, staging.path.string());
    if (!staged_version) {
        return std::unexpected(std::string(STAGED_PROBE_FAILED_TEXT));
    }
    if (!version_matches_release(*staged_version, release->tag_name)) {
        return std::unexpected(
            text::fill(STAGED_VERSION_MISMATCH_TEXT, *staged_version, release->tag_name));
    }

    // Activation, then the same proof on the copy in place.
    emit(context, "installing", std::string(INSTALLING_TEXT), total, announced);
    auto backup = activate_verified_binary(staging.path, managed);
    if (!backup) return std::unexpected(backup.error());
    // The staging name no longer exists after the rename, so the guard is disarmed.
    staging.armed = false;
    // The same proof on the copy in place; on failure the new file is removed and the previous
    // copy restored before returning.
    auto installed_version = probe_fresh_file(system, *managed_text);
    if (!installed_version) {
        restore_previous_install(managed, *backup);
        return std::unexpected(std::string(FINAL_PROBE_FAILED_TEXT));
    }
    if (!version_matches_release(*installed_version, release->tag_name)) {
        restore_previous_install(managed, *backup);
        return std::unexpected(text::fill(FINAL_VERSION_MISMATCH_TEXT, *installed_version));
    }

    // Done: the previous copy goes.
    if (*backup) (void)::unlink((*backup)->c_str());
    emit(context, "done", text::fill(INSTALLED_TEXT, *installed_version), total, announced);
    return ruvo::ResolvedRuvoBinary{*managed_text, *installed_version};
}

}  // namespace velmo::ruvo_installer
