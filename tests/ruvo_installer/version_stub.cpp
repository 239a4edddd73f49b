// Stands in for a downloaded agent executable. `--version` prints STUB_STAGED_VERSION when the
// file runs under its staging name (ending in ".part") and STUB_FINAL_VERSION otherwise; an
// unset value makes it exit with 3, as a broken executable would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return 2;
    const bool staged = std::string_view(argv[0]).ends_with(".part");
    const char* version = std::getenv(staged ? "STUB_STAGED_VERSION" : "STUB_FINAL_VERSION");
    if (version == nullptr) return 3;
    std::printf("%s\n", version);
    return 0;
}
