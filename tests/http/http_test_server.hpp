#pragma once
// Starts tests/http/test_server.mjs under Node for one test and stops it with the test.
// Link `velmo_http_test_server`.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace velmo::testing {

// A self-signed certificate for 127.0.0.1 and localhost, made with `openssl req` in `dir`;
// the certificate file doubles as the CA file a client trusts. Throws on failure.
struct TestCertificate {
    std::filesystem::path key;
    std::filesystem::path cert;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir);

class TestHttpServer {
  public:
    // Starts a server with `routes` (see test_server.mjs) in `dir`, HTTPS when `tls` is given.
    // Waits until it listens; throws std::runtime_error when it does not start.
    TestHttpServer(const std::filesystem::path& dir, const nlohmann::json& routes,
                   const TestCertificate* tls = nullptr);
    ~TestHttpServer();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::string origin() const;
    // The requests seen so far, oldest first ({method, url, headers}).
    std::vector<nlohmann::json> requests() const;

  private:
    std::filesystem::path log_;
    std::unique_ptr<platform::Child> child_;
    int port_ = 0;
    bool tls_ = false;
};

}  // namespace velmo::testing

namespace velmo::testing {

// A fresh folder under the system temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace velmo::testing
