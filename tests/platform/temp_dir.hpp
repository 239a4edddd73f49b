// A fresh folder under the system temporary folder, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmo::platform::testing {

// Each instance makes its own folder when constructed and removes it with everything in it when
// destroyed.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmo-platform-XXXXXX");
        // A constructor cannot return an error, so failure to create the folder ends the process.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    // Binary mode writes the text unchanged; a failure to open is silently ignored.
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file; a missing or unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmo::platform::testing
