// A fresh temporary folder holding a project (and room beside it for what must stay outside),
// with builders for files, sparse files, folders, links and FIFOs. Removed at the end without
// following links.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/filesystem.hpp"

namespace velmo::files::testing {

namespace fs = std::filesystem;

class ProjectTree {
  public:
    ProjectTree() {
        std::string pattern = (fs::temp_directory_path() / "velmo-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base_ = pattern;
        fs::create_directory(base_ / "p");
    }
    ~ProjectTree() { (void)platform::remove_tree(base_); }
    ProjectTree(const ProjectTree&) = delete;
    ProjectTree& operator=(const ProjectTree&) = delete;

    // The project folder and the folder that holds it (paths "../x" from the project land here).
    fs::path root() const { return base_ / "p"; }
    const fs::path& base() const { return base_; }
    fs::path operator/(const std::string& relative) const { return root() / relative; }

    // Builders take paths relative to the project; "../x" reaches beside it.
    ProjectTree& file(const std::string& relative, const std::string& bytes, mode_t mode = 0644) {
        const fs::path p = prepare(relative);
        {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        ::chmod(p.c_str(), mode);
        return *this;
    }
    ProjectTree& sparse(const std::string& relative, std::uint64_t size) {
        const fs::path p = prepare(relative);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
            throw std::runtime_error("cannot size " + p.string());
        ::close(fd);
        return *this;
    }
    ProjectTree& folder(const std::string& relative) {
        fs::create_directories(root() / relative);
        return *this;
    }
    ProjectTree& link(const std::string& relative, const fs::path& target) {
        fs::create_symlink(target, prepare(relative));
        return *this;
    }
    ProjectTree& fifo(const std::string& relative) {
        if (::mkfifo(prepare(relative).c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO");
        return *this;
    }

    std::string read(const std::string& relative) const {
        std::ifstream in(root() / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& relative) const {
        return fs::exists(fs::symlink_status(root() / relative));
    }

  private:
    fs::path prepare(const std::string& relative) {
        fs::path p = root() / relative;
        fs::create_directories(p.parent_path());
        return p;
    }
    fs::path base_;
};

}  // namespace velmo::files::testing
