// The installer's pure checks: tag, digest, reported version, redirect decision, ELF header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http_test_server.hpp"
#include "ruvo_installer/installer.hpp"

namespace velmo::ruvo_installer {
namespace {

// Accepted tags are a lowercase 'v' followed by exactly three dot-separated ASCII decimal parts,
// returned without the 'v'. Every other row is rejected: no prefix, capital V, two or four parts,
// a suffix, an empty part, trailing space, or a non-ASCII digit.
TEST(ReleaseChecks, TagForms) {
    EXPECT_EQ(parse_release_version("v1.2.3"), "1.2.3");
    EXPECT_EQ(parse_release_version("v10.20.300"), "10.20.300");
    for (const char* tag : {"1.2.3", "v1.2", "v1.2.3.4", "v1.2.3-beta", "v1..3", "V1.2.3", "v1.2.",
                            "v", "", "v1.2.3 ", "v١.2.3"}) {
        EXPECT_EQ(parse_release_version(tag), std::nullopt) << tag;
    }
}

TEST(ReleaseChecks, DigestForms) {
    const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // 64 hex characters give 32 bytes, so the first pair "01" becomes byte 0x01 and the last pair
    // "ef" becomes byte 0xef.
    auto lower = parse_release_digest("sha256:" + hex64);
    ASSERT_TRUE(lower);
    EXPECT_EQ((*lower)[0], 0x01);
    EXPECT_EQ((*lower)[31], 0xef);
    std::string upper = hex64;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Hex case does not matter; uppercase digits must decode to the same bytes as the lowercase
    // form.
    EXPECT_EQ(parse_release_digest("sha256:" + upper), lower);
    // Only the exact lowercase "sha256:" prefix with exactly 64 hex digits passes; one digit short
    // or long, a non-hex 'g', another algorithm, a bare hash or an empty string all fail.
    for (const std::string& digest :
         {"SHA256:" + hex64, "sha256:" + hex64.substr(1), "sha256:" + hex64 + "0",
          "sha256:" + hex64.substr(1) + "g", "sha512:" + hex64, hex64, std::string()}) {
        EXPECT_EQ(parse_release_digest(digest), std::nullopt) << digest;
    }
}

TEST(ReleaseChecks, ReportedVersionAgainstTag) {
    struct Case {
        const char* output;
        bool matches;
    };
    // Each row pairs raw --version output with whether it reports the tag's version; "1.2.3" must
    // stand alone, so "1.2.30", "-beta" or a trailing letter make it a different version.
    const Case cases[] = {
        {"ruvo/1.2.3 linux-x64", true},
        {"Ruvo 1.2.3", true},
        {"v1.2.3,", true},
        {"ruvo 1.2.3\n", true},
        {"x\u00a01.2.3", true},
        {"ruvo\u30001.2.3\u2028", true},
        {"\u2009 1.2.3 \u200b", true},  // U+200B is no White_Space: a token of its own
        {"x\u200b1.2.3", false},
        {"\xff"
         "1.2.3",
         true},  // an ill-formed byte is content, dropped before the digits
        {"ruvo/v1.2.3", false},
        {"(v1.2.3)", false},
        {"1.2.30", false},
        {"1.2.3-beta", false},
        {"", false},
        {"ruvo/1.2.3x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_matches_release(c.output, "v1.2.3"), c.matches) << c.output;
    }
    // An output equal to the tag still fails when the tag lacks its 'v', because the tag is parsed
    // first.
    EXPECT_FALSE(version_matches_release("1.2.3", "1.2.3"));  // the tag itself must be valid
}

TEST(ReleaseChecks, RedirectDecision) {
    const std::vector<std::string> hosts = {"github.com", "objects.example"};
    auto url = [](const char* text) { return *platform::parse_url(text); };
    // The last argument is the hop count: 4 passes, 5 is over the limit even for an allowed host.
    EXPECT_TRUE(release_redirect_policy(hosts, url("https://github.com/x"), 4));
    EXPECT_EQ(release_redirect_policy(hosts, url("https://github.com/x"), 5).error(),
              "limite de redirecionamentos excedido");
    EXPECT_EQ(release_redirect_policy(hosts, url("https://evil.example/x"), 1).error(),
              "redirecionamento para host não autorizado");
    // Hosts must match a listed name whole; a listed name used as a prefix of another domain is
    // refused.
    EXPECT_EQ(release_redirect_policy(hosts, url("https://GitHub.com.evil.example/"), 1).error(),
              "redirecionamento para host não autorizado");
    EXPECT_EQ(release_redirect_policy(hosts, url("mailto:a@github.com"), 1).error(),
              "redirecionamento para host não autorizado");
    // A listed host is still refused over plain HTTP, with its own message.
    EXPECT_EQ(release_redirect_policy(hosts, url("http://objects.example/x"), 1).error(),
              "redirecionamento para endereço sem HTTPS não autorizado");
}

TEST(ReleaseChecks, ExecutableHeader) {
    testing::ScratchDir dir;
    auto write = [&](const std::string& name, const std::string& bytes) {
        auto path = dir.path() / name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is checked.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    };
    std::string elf(20, '\0');
    // The first bytes form an ELF header: class 2 means 64-bit, data 1 means little-endian, byte
    // 16 is the file type and byte 18 is the machine (0x3E, x86-64).
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1;
    elf[16] = 3, elf[18] = 0x3E;
    EXPECT_EQ(verify_downloaded_executable(write("pie", elf)), true);
    // Type 2 (plain executable) passes like type 3 (PIE); type 1 (relocatable object) fails below.
    elf[16] = 2;
    EXPECT_EQ(verify_downloaded_executable(write("exec", elf)), true);
    std::string arm = elf;
    arm[18] = static_cast<char>(0xB7);  // AArch64
    EXPECT_EQ(verify_downloaded_executable(write("arm", arm)), false);
    std::string bits32 = elf;
    bits32[4] = 1;
    EXPECT_EQ(verify_downloaded_executable(write("32", bits32)), false);
    std::string object = elf;
    object[16] = 1;  // relocatable
    EXPECT_EQ(verify_downloaded_executable(write("obj", object)), false);
    EXPECT_EQ(verify_downloaded_executable(write("mz", "MZ" + std::string(40, '\0'))), false);
    // A 10-byte file is too short for the header read, so the check returns an error rather than
    // false.
    EXPECT_EQ(verify_downloaded_executable(write("short", elf.substr(0, 10))).error(),
              "o arquivo baixado do Ruvo está incompleto: failed to fill whole buffer");
    EXPECT_TRUE(verify_downloaded_executable((dir.path() / "missing").string())
                    .error()
                    .starts_with("não foi possível verificar o arquivo do Ruvo: "));
    // The built stub program must pass the same check as a real download.
    EXPECT_EQ(verify_downloaded_executable(VELMO_VERSION_STUB), true);
}

}  // namespace
}  // namespace velmo::ruvo_installer
