/*
 * Starts a Node test server as a child process for one test and finds its port through a file the
 * server writes. The constructor writes a JSON config into the caller's folder, spawns node on it,
 * and polls for the port file. origin() and requests() then use the port and the JSON-lines log.
 * The destructor closes the child's stdin and kills its process tree. make_test_certificate runs
 * openssl to make the key pair used for HTTPS, and ScratchDir supplies a temporary folder that is
 * removed with its contents.
 */
#include "http_test_server.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmo::testing {

namespace {

// Reads the file as raw bytes. The open is not checked, so a file that cannot be opened yields an
// empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Captures the process environment once, on the first call, and hands each caller a copy. Both
// child commands run with it.
platform::Environment process_env() {
    static const platform::Environment env = platform::Environment::from_process();
    return env;
}

}  // namespace

TestCertificate make_test_certificate(const std::filesystem::path& dir) {
    TestCertificate cert{dir / "test-key.pem", dir / "test-cert.pem"};
    platform::Command command;
    command.program = "openssl";
    command.args = {"req",
                    "-x509",
                    "-newkey",
                    "rsa:2048",
                    "-nodes",
                    "-days",
                    "1",
                    "-subj",
                    "/CN=127.0.0.1",
                    "-addext",
                    "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout",
                    cert.key.string(),
                    "-out",
                    cert.cert.string()};
    command.env = process_env();
    auto run = platform::run_capture(command, {});
    if (!run || !run->status.success()) {
        // The message carries openssl's stderr when it ran and failed, or the spawn error when it
        // never ran.
        throw std::runtime_error("openssl req failed: " + (run ? run->stderr_text : run.error()));
    }
    return cert;
}

TestHttpServer::TestHttpServer(const std::filesystem::path& dir, const nlohmann::json& routes,
                               const TestCertificate* tls)
    : tls_(tls != nullptr) {
    // Numbers servers 1, 2, ... across the process, so two servers sharing one dir get distinct
    // files, e.g. http-server-2.port and http-server-2.log.jsonl.
    static int counter = 0;
    std::string name = "http-server-" + std::to_string(++counter);
    auto port_file = dir / (name + ".port");
    log_ = dir / (name + ".log.jsonl");
    nlohmann::json config = {{"routes", routes},
                             {"portFile", port_file.string()},
                             {"logFile", log_.string()},
                             {"lifetimeMs", 900000}};
    // The tls section is added only when a certificate is given; tls_ comes from the same pointer,
    // so origin() reports the matching scheme.
    if (tls) config["tls"] = {{"key", tls->key.string()}, {"cert", tls->cert.string()}};
    auto config_file = dir / (name + ".json");
    // The temporary stream is flushed and closed at the end of this statement, so the config is
    // complete before node is started.
    std::ofstream(config_file) << config.dump();

    platform::Command command;
    command.program = "node";
    command.args = {VELMO_TEST_SERVER_SCRIPT, config_file.string()};
    command.env = process_env();
    // stdin is piped so the destructor has something to close; the server's own output is
    // discarded.
    command.stdin_mode = platform::Stdio::PIPED;
    command.stdout_mode = platform::Stdio::DEV_NULL;
    command.stderr_mode = platform::Stdio::DEV_NULL;
    auto child = platform::spawn(command);
    if (!child) throw std::runtime_error("node did not start: " + child.error());
    child_ = std::move(*child);
    // Waits for the port file (bounded), not for a time: the loop ends as soon as it exists.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         port_ == 0 && std::chrono::steady_clock::now() < until;) {
        if (std::filesystem::exists(port_file)) {
            // std::stoi throws on empty or non-numeric text, and that exception leaves the
            // constructor. A file reading 0 keeps the loop polling.
            port_ = std::stoi(read_text(port_file));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (port_ == 0) throw std::runtime_error("the test server did not start listening");
}

// Closes stdin before killing the tree; the kill result is ignored.
TestHttpServer::~TestHttpServer() {
    if (child_) {
        child_->close_stdin();
        (void)child_->kill_tree();
    }
}

std::string TestHttpServer::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Rereads the whole log on every call and parses each non-empty line as one JSON value.
// nlohmann::json::parse throws on a line that is not complete JSON.
std::vector<nlohmann::json> TestHttpServer::requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_text(log_));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

}  // namespace velmo::testing

namespace velmo::testing {

ScratchDir::ScratchDir() {
    // mkdtemp rewrites the six trailing X characters in place and creates the folder, so path_
    // takes the rewritten pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-net-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Uses the error_code overload so a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace velmo::testing
