// The install against local HTTPS servers (a certificate made per run) with a stand-in
// executable padded past the minimum size: stages, limits, digests, redirects, the executable
// checks and the restore of the previous copy.
#include "ruvo_installer/installer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "fake_ruvo_support.hpp"
#include "http_test_server.hpp"
#include "support/command_harness.hpp"

namespace velmo::ruvo_installer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmo::testing::ScratchDir;
using velmo::testing::TestHttpServer;

// The installer is expected to build the asset URL as download_base/<tag>/ruvo-linux-x64, which is
// why the asset route repeats the tag.
constexpr const char* TAG = "v1.2.3";
constexpr const char* ASSET_PATH = "/download/v1.2.3/ruvo-linux-x64";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file is read 1 MiB at a time. The gcount() check keeps the last, partial read, which sets
// the fail bit but still returned bytes. The result is "sha256:" followed by 64 lowercase hex
// digits, the same shape as the release's digest field.
std::string sha256_digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char out[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex = "sha256:";
    char two[3];
    for (unsigned char b : out) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// A monotonic clock that moves 200 ms every time it is read, so progress events come every
// few pieces of the body without any real waiting.
class SteppingClock final : public platform::Clock {
  public:
    // Each read moves the clock forward: the first returns 200 ms, the second 400 ms. Any two
    // readings are therefore at least 200 ms apart, which is enough for the installer's progress
    // throttle.
    std::chrono::steady_clock::time_point monotonic_now() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(200 * ++reads_));
    }
    std::int64_t wall_now_millis() const override { return 0; }

  private:
    // The counter is mutable so the const reader can advance it, and atomic so each increment is
    // indivisible.
    mutable std::atomic<long> reads_{0};
};

// Files shared by every test: the stand-in padded past 32 MiB, and a non-executable of the same
// minimum size, made once (sparse, so cheap).
struct Assets {
    // dir is declared first because every path below, and the certificate, are built inside it.
    ScratchDir dir;
    fs::path executable = dir.path() / "ruvo-linux-x64";
    fs::path zeros = dir.path() / "zeros";
    fs::path short_body = dir.path() / "short";
    fs::path oversized = dir.path() / "oversized";
    std::string executable_digest, zeros_digest;
    velmo::testing::TestCertificate cert = velmo::testing::make_test_certificate(dir.path());
    Assets() {
        // The copied stub answers version queries as the STUB_STAGED_VERSION and
        // STUB_FINAL_VERSION variables in each test's environment tell it. resize_file pads it
        // with zero bytes to 4096 past the minimum.
        fs::copy_file(VELMO_VERSION_STUB, executable);
        fs::resize_file(executable, MIN_DOWNLOAD_BYTES + 4096);
        std::ofstream(zeros).close();
        // zeros is exactly MIN_DOWNLOAD_BYTES long, so it passes the size checks but is no
        // executable.
        fs::resize_file(zeros, MIN_DOWNLOAD_BYTES);
        std::ofstream(short_body).close();
        // short_body is one byte under the minimum.
        fs::resize_file(short_body, MIN_DOWNLOAD_BYTES - 1);
        std::ofstream(oversized).close();
        // oversized is 5000 bytes, past the 4096-byte maximum set in CountedSizeLimits.
        fs::resize_file(oversized, 5000);
        executable_digest = sha256_digest(executable);
        zeros_digest = sha256_digest(zeros);
    }
};

// A function-local static: built on first use and shared by every test afterwards.
Assets& assets() {
    static Assets shared;
    return shared;
}

// A Windows asset with a null digest comes first, so the installer has to pick the asset by name.
// The declared size of 1 does not match the real file, yet installs still succeed.
json release_json(const json& digest, const std::string& tag = TAG,
                  const std::string& name = "ruvo-linux-x64") {
    return {{"tag_name", tag},
            {"name", "Release"},
            {"author", {{"login", "x"}, {"nested", {{"deep", {1, 2, 3}}}}}},
            {"assets", json::array({{{"name", "ruvo-windows-x64.exe"}, {"digest", nullptr}},
                                    {{"name", name}, {"digest", digest}, {"size", 1}}})}};
}

class Installer : public ::testing::Test {
  protected:
    ScratchDir dir_;  // first: everything below lives in it

    fs::path data() const { return dir_.path() / "data"; }
    // The managed copy lives under XDG_DATA_HOME, so each test gets its own copy inside dir_.
    fs::path managed() const { return data() / "app.velmo.desktop" / "tools" / "ruvo" / "ruvo"; }

    // PATH leaves out any test bin folder, so discovery has only the managed folder and the system
    // folders to search. Tests edit this map between installs.
    platform::Environment::Map env_ = {{"PATH", "/usr/bin:/bin"},
                                       {"HOME", (dir_.path() / "home").string()},
                                       {"XDG_DATA_HOME", data().string()},
                                       {"STUB_STAGED_VERSION", "ruvo/1.2.3 linux-x64"},
                                       {"STUB_FINAL_VERSION", "ruvo/1.2.3 linux-x64"}};

    // Default routes: the release and its asset.
    json routes(const json& release) const {
        return {{"/api/latest", {{"body", release.dump()}}},
                {ASSET_PATH, {{"bodyFile", assets().executable.string()}}}};
    }
    json good_routes() const { return routes(release_json(assets().executable_digest)); }

    // emplace destroys any earlier server before starting the new one. Each server uses the shared
    // certificate, so it speaks HTTPS.
    TestHttpServer& serve(const json& routes) {
        server_.emplace(dir_.path(), routes, &assets().cert);
        return *server_;
    }

    InstallerConfig config() const {
        InstallerConfig c;
        c.release_api_url = server_->origin() + "/api/latest";
        c.download_base = server_->origin() + "/download";
        c.allowed_hosts = {"127.0.0.1"};
        c.ca_file = assets().cert.cert.string();
        return c;
    }

    std::expected<ruvo::ResolvedRuvoBinary, std::string> install(
        std::optional<InstallerConfig> c = std::nullopt) {
        // A fresh context is built from a copy of env_ on every call, so edits to env_ between
        // installs take effect.
        InstallContext context{ruvo::RuvoSystem{platform::Environment(env_)}, events_, clock_,
                               c ? *c : config()};
        return install_ruvo_binary(context);
    }

    // Only events recorded after first_event_ are returned, and each of them must be an
    // install-progress event.
    std::vector<json> progress() const {
        std::vector<json> out;
        auto all = events_.events();
        for (std::size_t i = first_event_; i < all.size(); ++i) {
            const auto& e = all[i];
            EXPECT_EQ(e.event, INSTALL_PROGRESS_EVENT);
            out.push_back(json::parse(e.payload_json));
        }
        return out;
    }
    // Consecutive events with the same stage collapse into one entry, leaving the order in which
    // stages were entered.
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& p : progress()) {
            if (out.empty() || out.back() != p["stage"]) out.push_back(p["stage"]);
        }
        return out;
    }
    // What is in the managed folder.
    std::set<std::string> folder_entries() const {
        std::set<std::string> names;
        std::error_code ec;
        // The error_code overload turns a missing folder into an empty set instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(managed().parent_path(), ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The previous copy is an executable shell script that always exits 1, so it counts as broken.
    void write_previous_copy(const std::string& script) const {
        fs::create_directories(managed().parent_path());
        std::ofstream(managed()) << script;
        fs::permissions(managed(), fs::perms(0755));
    }

    RecordingEventEmitter events_;
    SteppingClock clock_;
    std::optional<TestHttpServer> server_;
    std::size_t first_event_ = 0;
};

const std::string BROKEN_COPY = "#!/bin/sh\nexit 1\n";

TEST_F(Installer, InstallsVerifiesAndReplacesABrokenCopy) {
    write_previous_copy(BROKEN_COPY);
    auto& server = serve(good_routes());
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->binary, managed().string());
    EXPECT_EQ(installed->version, "ruvo/1.2.3 linux-x64");

    const std::uint64_t size = fs::file_size(assets().executable);
    // A broken previous copy leads to a full run, not the "already installed" path.
    EXPECT_EQ(stages(), (std::vector<std::string>{"checking", "downloading", "verifying",
                                                  "installing", "done"}));
    auto events = progress();
    EXPECT_EQ(
        events_.events().front().payload_json,
        R"({"stage":"checking","message":"Consultando a versão oficial do Ruvo…","downloadedBytes":null,"totalBytes":null})");
    EXPECT_EQ(events[1]["message"], "Baixando Ruvo 1.2.3…");
    // The first downloading event starts at 0, with totalBytes taken from the announced length.
    EXPECT_EQ(events[1]["downloadedBytes"], 0);
    EXPECT_EQ(events[1]["totalBytes"], size);
    // The stepping clock makes later pieces report progress, always growing.
    std::uint64_t last = 0;
    int downloading = 0;
    for (const auto& e : events) {
        if (e["stage"] != "downloading") continue;
        ++downloading;
        EXPECT_GE(e["downloadedBytes"].get<std::uint64_t>(), last);
        last = e["downloadedBytes"];
    }
    // Downloading events in the middle of the body exist only because the clock moves on every
    // read.
    EXPECT_GT(downloading, 2);
    EXPECT_EQ(
        events_.events().back().payload_json,
        R"({"stage":"done","message":"Ruvo ruvo/1.2.3 linux-x64 instalado e verificado.","downloadedBytes":)" +
            std::to_string(size) + R"(,"totalBytes":)" + std::to_string(size) + "}");

    EXPECT_EQ(fs::file_size(managed()), size);
    EXPECT_EQ(fs::status(managed()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(folder_entries(), std::set<std::string>{"ruvo"});  // no lock, part or backup

    auto requests = server.requests();
    // Exactly two requests: the release description, then the asset. No retries or extra probes.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["url"], "/api/latest");
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/vnd.github+json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "Ruvo-Roruvo");
    EXPECT_EQ(requests[1]["url"], ASSET_PATH);
}

TEST_F(Installer, AWorkingCopyIsReportedAndLeftAlone) {
    // The fake agent in the managed folder answers its version query, so it counts as working even
    // though it is older than the release.
    velmo::testing::install_fake_ruvo(managed().parent_path(),
                                      {{"version", {{"stdout", "ruvo/0.9.0\n"}}}});
    auto& server = serve(good_routes());
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->version, "ruvo/0.9.0");
    // A single done event, and no request reaches the server.
    ASSERT_EQ(events_.events().size(), 1u);
    EXPECT_EQ(
        events_.events()[0].payload_json,
        R"({"stage":"done","message":"Ruvo ruvo/0.9.0 já está instalado.","downloadedBytes":null,"totalBytes":null})");
    EXPECT_TRUE(server.requests().empty());

    // The command answers with the discovery status of that copy.
    BlockingPool pool;
    platform::Environment environment(env_);
    AppContext app{pool, events_, environment, clock_};
    ASSERT_TRUE(add_commands(app.commands(), installer_commands()));
    // The same copy, found through the install_ruvo command, answers with its discovery status.
    auto [ok, text] = harness::invoke(app, "install_ruvo", "{}");
    // The pool is shut down before the answer is checked, so no work is still running against app.
    pool.shutdown();
    ASSERT_TRUE(ok) << text;
    auto status = json::parse(text);
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["binary"], managed().string());
    EXPECT_EQ(status["version"], "ruvo/0.9.0");
    EXPECT_TRUE(status["error"].is_null());
    EXPECT_TRUE(server.requests().empty());
}

// Both ends of the announced-size window are accepted. The error texts show MIN_DOWNLOAD_BYTES - 1
// as 33554431 and MAX_DOWNLOAD_BYTES + 1 as 536870913. Accepted sizes then fail because the body
// is truncated, while refused sizes fail before downloading starts.
TEST_F(Installer, AnnouncedSizeWindowIsInclusive) {
    struct Case {
        std::uint64_t announced;
        std::string failure_start;
    };
    const Case cases[] = {
        {MIN_DOWNLOAD_BYTES - 1,
         "o tamanho do download (33554431 bytes) está fora do limite seguro"},
        {MIN_DOWNLOAD_BYTES, "o download do Ruvo foi interrompido: "},
        {MAX_DOWNLOAD_BYTES, "o download do Ruvo foi interrompido: "},
        {MAX_DOWNLOAD_BYTES + 1,
         "o tamanho do download (536870913 bytes) está fora do limite seguro"},
    };
    for (const auto& c : cases) {
        json r = routes(release_json(assets().executable_digest));
        r[ASSET_PATH] = {{"contentLength", c.announced}, {"body", "partial"}, {"truncate", true}};
        serve(r);
        // Moving first_event_ makes stages() look only at this case's events.
        first_event_ = events_.events().size();
        auto installed = install();
        ASSERT_FALSE(installed) << c.announced;
        EXPECT_TRUE(installed.error().starts_with(c.failure_start)) << installed.error();
        const bool accepted = c.failure_start.starts_with("o download");
        EXPECT_EQ(stages().back(), accepted ? "downloading" : "checking") << c.announced;
        // Either way nothing is left behind: no lock, part file or binary.
        EXPECT_TRUE(folder_entries().empty()) << c.announced;
    }
}

TEST_F(Installer, CountedSizeLimits) {
    // No announced length: every event carries null, and a short body fails after the copy.
    json r = good_routes();
    // Chunked transfer announces no length, so only the bytes counted during the copy can enforce
    // the limits.
    r[ASSET_PATH] = {{"bodyFile", assets().short_body.string()}, {"chunked", true}};
    serve(r);
    auto short_install = install();
    ASSERT_FALSE(short_install);
    EXPECT_EQ(short_install.error(),
              "o download terminou antes do tamanho mínimo esperado para o Ruvo");
    for (const auto& e : progress()) EXPECT_TRUE(e["totalBytes"].is_null()) << e.dump();
    EXPECT_TRUE(folder_entries().empty());

    // A body growing past the maximum stops during the copy (bounds shrunk for speed).
    r[ASSET_PATH] = {{"bodyFile", assets().oversized.string()}, {"chunked", true}};
    serve(r);
    InstallerConfig small = config();
    // With the bounds shrunk, the 5000-byte body crosses the 4096-byte maximum partway through.
    small.min_bytes = 1000;
    small.max_bytes = 4096;
    auto big = install(small);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "o binário excedeu o limite máximo de download");
    EXPECT_TRUE(folder_entries().empty());
}

TEST_F(Installer, ReleaseDescriptionChecks) {
    const std::string good = assets().executable_digest;
    std::string upper = good;
    // Starting at index 7 skips the "sha256:" prefix, so only the hex digits are upper-cased. The
    // installer accepts that digest but refuses an upper-case prefix.
    for (std::size_t i = 7; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    struct Case {
        const char* name;
        std::string body;
        std::string failure;  // empty: installs
    };
    const Case cases[] = {
        {"upper-case digest", release_json(upper).dump(), ""},
        {"tag without v", release_json(good, "1.2.3").dump(),
         "o release oficial retornou uma versão em formato inesperado"},
        {"pre-release tag", release_json(good, "v1.2.3-beta").dump(),
         "o release oficial retornou uma versão em formato inesperado"},
        {"no asset", release_json(good, TAG, "ruvo-other").dump(),
         "o release v1.2.3 não publicou o binário ruvo-linux-x64"},
        {"null digest", release_json(nullptr).dump(),
         "o release não publicou SHA-256 para o binário; instalação cancelada"},
        {"short digest", release_json(good.substr(0, 70)).dump(),
         "o release publicou um SHA-256 inválido; instalação cancelada"},
        {"upper prefix", release_json("SHA256:" + good.substr(7)).dump(),
         "o release publicou um SHA-256 inválido; instalação cancelada"},
        {"wrong digest", release_json(assets().zeros_digest).dump(),
         "a verificação SHA-256 do Ruvo falhou; o arquivo não foi instalado"},
        {"not a release", R"({"message":"Not Found"})",
         "a resposta do release oficial do Ruvo é inválida: "},
        {"two values", release_json(good).dump() + " {}",
         "a resposta do release oficial do Ruvo é inválida: "},
    };
    for (const auto& c : cases) {
        // Each case starts from a clean folder holding only the broken copy, so a failure must
        // leave it untouched.
        fs::remove_all(managed().parent_path());
        write_previous_copy(BROKEN_COPY);
        json r = good_routes();
        r["/api/latest"] = {{"body", c.body}};
        serve(r);
        auto installed = install();
        if (c.failure.empty()) {
            EXPECT_TRUE(installed) << c.name << ": " << installed.error();
            continue;
        }
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.failure))
            << c.name << ": " << installed.error();
        EXPECT_EQ(read_file(managed()), BROKEN_COPY) << c.name;  // the previous copy stays
        EXPECT_EQ(folder_entries(), std::set<std::string>{"ruvo"}) << c.name;
    }

    // Without the release route the server answers 404, and the error names the full address that
    // was queried.
    json r = good_routes();
    r.erase("/api/latest");
    serve(r);
    auto missing = install();
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(),
        "não foi possível consultar o release oficial do Ruvo: o servidor respondeu HTTP 404 (" +
            server_->origin() + "/api/latest)");
}

TEST_F(Installer, DownloadedFileMustBeTheRightExecutable) {
    struct Case {
        const char* name;
        bool zeros;
        std::optional<std::string> staged_version;
        std::string failure;
    };
    const Case cases[] = {
        {"not an executable", true, "ruvo/1.2.3",
         "o arquivo baixado não é um executável Linux válido"},
        {"other version", false, "ruvo/1.2.4",
         "a versão do binário (ruvo/1.2.4) não corresponde ao release v1.2.3"},
        {"no answer", false, std::nullopt,
         "não foi possível validar o executável oficial baixado do Ruvo. Tente novamente; se "
         "persistir, verifique se o antivírus não bloqueou o arquivo."},
    };
    for (const auto& c : cases) {
        fs::remove_all(managed().parent_path());
        write_previous_copy(BROKEN_COPY);
        // The zeros body gets its own correct digest, so it passes the digest check and fails at
        // the executable check.
        json r = routes(release_json(c.zeros ? assets().zeros_digest : assets().executable_digest));
        if (c.zeros) r[ASSET_PATH] = {{"bodyFile", assets().zeros.string()}};
        serve(r);
        if (c.staged_version) {
            env_["STUB_STAGED_VERSION"] = *c.staged_version;
        } else {
            // Without the variable the stub answers no version at all.
            env_.erase("STUB_STAGED_VERSION");
        }
        auto installed = install();
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error(), c.failure) << c.name;
        EXPECT_EQ(read_file(managed()), BROKEN_COPY) << c.name;
        EXPECT_EQ(folder_entries(), std::set<std::string>{"ruvo"}) << c.name;
    }
}

TEST_F(Installer, FailedFinalCheckRestoresThePreviousCopy) {
    struct Case {
        bool previous;
        std::optional<std::string> final_version;
        std::string failure;
    };
    const std::string restored =
        "o Ruvo foi movido para a pasta gerenciada, mas falhou na verificação final. A "
        "instalação anterior foi restaurada.";
    // Without a previous copy, a failed final check removes the new file and leaves the folder
    // empty. With a wrong final version the message is a different one, but the previous copy is
    // still put back.
    const Case cases[] = {
        {true, std::nullopt, restored},
        {false, std::nullopt, restored},
        {true, "ruvo/0.0.1",
         "a verificação após instalação retornou uma versão inesperada: ruvo/0.0.1"},
    };
    for (const auto& c : cases) {
        fs::remove_all(managed().parent_path());
        if (c.previous) write_previous_copy(BROKEN_COPY);
        serve(good_routes());
        if (c.final_version) {
            env_["STUB_FINAL_VERSION"] = *c.final_version;
        } else {
            env_.erase("STUB_FINAL_VERSION");
        }
        auto installed = install();
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.failure);
        if (c.previous) {
            EXPECT_EQ(read_file(managed()), BROKEN_COPY);
            EXPECT_EQ(folder_entries(), std::set<std::string>{"ruvo"});
        } else {
            EXPECT_TRUE(folder_entries().empty());
        }
    }
}

TEST_F(Installer, RedirectsStayOnAllowedHttpsHosts) {
    // A plain HTTP server with no certificate. It must never see a request.
    TestHttpServer plain(dir_.path(), {{"/api/latest", {{"body", "{}"}}}});
    // The chain redirects /r1 to /r2 and onwards, and the last hop points at `last`. Five hops
    // means five redirects before the final target.
    auto chain = [](int hops, const std::string& last) {
        json r;
        for (int i = 1; i <= hops; ++i) {
            std::string next = i == hops ? last : "/r" + std::to_string(i + 1);
            r["/r" + std::to_string(i)] = {{"status", 302}, {"headers", {{"Location", next}}}};
        }
        return r;
    };
    struct Case {
        const char* name;
        int hops;
        std::string last;
        std::string failure;
    };
    const std::string prefix = "não foi possível consultar o release oficial do Ruvo: ";
    const Case cases[] = {
        {"four hops", 4, "/api/latest", ""},
        {"five hops", 5, "/api/latest", prefix + "limite de redirecionamentos excedido"},
        {"foreign host", 1, "https://localhost:" + std::to_string(plain.port()) + "/api/latest",
         prefix + "redirecionamento para host não autorizado"},
        {"down to http", 1, plain.origin() + "/api/latest",
         prefix + "redirecionamento para endereço sem HTTPS não autorizado"},
    };
    for (const auto& c : cases) {
        fs::remove_all(managed().parent_path());
        json r = good_routes();
        r.merge_patch(chain(c.hops, c.last));
        serve(r);
        InstallerConfig cfg = config();
        cfg.release_api_url = server_->origin() + "/r1";
        auto installed = install(cfg);
        if (c.failure.empty()) {
            EXPECT_TRUE(installed) << c.name << ": " << installed.error();
        } else {
            ASSERT_FALSE(installed) << c.name;
            EXPECT_EQ(installed.error(), c.failure) << c.name;
        }
    }
    // Every bad redirect is refused before it is followed, so the plain server saw nothing.
    EXPECT_TRUE(plain.requests().empty());

    // The download's redirects follow the same rule.
    fs::remove_all(managed().parent_path());
    json r = good_routes();
    r[ASSET_PATH] = {{"status", 301}, {"headers", {{"Location", plain.origin() + "/asset"}}}};
    serve(r);
    auto download = install();
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error(),
              "não foi possível baixar o binário oficial do Ruvo: "
              "redirecionamento para endereço sem HTTPS não autorizado");

    // And the addresses themselves must be https.
    InstallerConfig cfg = config();
    // A release address that is plain HTTP is refused before any connection is made.
    cfg.release_api_url = plain.origin() + "/api/latest";
    auto insecure = install(cfg);
    ASSERT_FALSE(insecure);
    EXPECT_TRUE(insecure.error().starts_with(prefix)) << insecure.error();
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(Installer, LockIsHeldByTheSystemNotByTheFile) {
    serve(good_routes());
    fs::create_directories(managed().parent_path());
    const fs::path lock = managed().parent_path() / "ruvo-install.lock";
    {
        // Another install holds the lock.
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // LOCK_NB keeps the test from blocking. The call succeeds because nobody holds the lock
        // yet.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        auto blocked = install();
        ::close(fd);
        ASSERT_FALSE(blocked);
        EXPECT_EQ(blocked.error(), "já existe uma instalação do Ruvo em andamento");
        // The lock is checked before any network request.
        EXPECT_TRUE(server_->requests().empty());
    }
    // A file left by an install that ended (nobody holds it) does not block.
    ASSERT_TRUE(fs::exists(lock));
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(folder_entries(), std::set<std::string>{"ruvo"});
}

}  // namespace
}  // namespace velmo::ruvo_installer
