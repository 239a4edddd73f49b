/*
 * Sets up the fake agent for a test and reads back what it recorded. install_fake_ruvo writes a
 * JSON scenario file and a /bin/sh wrapper that execs the built fake with --scenario pointing at
 * that file, passing the wrapper's own arguments through. read_fake_ruvo_log later finds the
 * scenario by the same naming rule, reads its "log" path and parses that file as one JSON value
 * per non-empty line.
 */
#include "fake_ruvo_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace velmo::testing {

namespace {

// Written with O_CLOEXEC and closed before anything runs it, so no child forked meanwhile
// holds it open for writing (which would make exec fail with ETXTBSY).
void write_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
    // The bytes go to <path>.tmp first and are renamed over path only once fully written, so a
    // reader sees either the old file or the whole new one.
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + tmp.string());
    size_t done = 0;
    // write may take fewer bytes than asked, so it loops until all are written; a zero or negative
    // return is treated as failure.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + tmp.string());
        }
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    std::filesystem::rename(tmp, path);
}

// Wraps s in single quotes for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), e.g. it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

}  // namespace

std::filesystem::path fake_ruvo_program() {
    return VELMO_FAKE_RUVO_PATH;
}

std::filesystem::path install_fake_ruvo(const std::filesystem::path& dir,
                                        const nlohmann::json& scenario, const std::string& name) {
    std::filesystem::create_directories(dir);
    std::filesystem::path wrapper = dir / name;
    std::filesystem::path scenario_file = dir / (name + ".scenario.json");
    // A non-object scenario is replaced by an empty object so the "log" key can be added.
    nlohmann::json s = scenario.is_object() ? scenario : nlohmann::json::object();
    if (!s.contains("log")) s["log"] = (dir / (name + ".log.jsonl")).string();
    write_file(scenario_file, s.dump(2), 0600);
    write_file(wrapper,
               "#!/bin/sh\nexec " + shell_quote(fake_ruvo_program().string()) + " --scenario " +
                   shell_quote(scenario_file.string()) + " \"$@\"\n",
               0755);
    return wrapper;
}

std::vector<nlohmann::json> read_fake_ruvo_log(const std::filesystem::path& wrapper) {
    std::filesystem::path scenario_file = wrapper;
    scenario_file += ".scenario.json";
    std::ifstream sin(scenario_file);
    nlohmann::json s = nlohmann::json::parse(sin, nullptr, false);
    std::vector<nlohmann::json> lines;
    // A missing or unparsable scenario file (parsing with exceptions off gives a discarded value)
    // or one without "log" yields no lines; a malformed log line still throws.
    if (!s.is_object() || !s.contains("log")) return lines;
    std::ifstream in(s["log"].get<std::string>());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

}  // namespace velmo::testing
