// Small child program for the process tests. Modes:
//   tree            start four grandchildren (see below), print their pids on one line, wait
//   ignore-term     ignore SIGTERM, print "ready", wait
//   flood <bytes>   write <bytes> of a counting pattern to stderr, then the same to stdout
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void wait_forever() {
    while (true) pause();
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

pid_t fork_waiter(void (*setup)()) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setup) setup();
        wait_forever();
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "tree") {
        // One grandchild in our group, one in a group of its own, one in a session of its own
        // (its parent, this process, stays alive), and one in a group of its own whose parent
        // has already exited, so only the session links it to the tree.
        pid_t same_group = fork_waiter(nullptr);
        pid_t own_group = fork_waiter([] { setpgid(0, 0); });
        pid_t own_session = fork_waiter([] { setsid(); });
        int link[2];
        if (pipe(link) != 0) return 3;
        pid_t middle = fork();
        if (middle == 0) {
            pid_t orphan = fork_waiter([] { setpgid(0, 0); });
            write_all(link[1], reinterpret_cast<const char*>(&orphan), sizeof orphan);
            _exit(0);
        }
        pid_t orphan = 0;
        if (read(link[0], &orphan, sizeof orphan) != sizeof orphan) return 3;
        int status = 0;
        waitpid(middle, &status, 0);
        std::printf("%d %d %d %d\n", same_group, own_group, own_session, orphan);
        std::fflush(stdout);
        wait_forever();
    }
    if (mode == "ignore-term") {
        signal(SIGTERM, SIG_IGN);
        std::printf("ready\n");
        std::fflush(stdout);
        wait_forever();
    }
    if (mode == "flood" && argc == 3) {
        size_t total = std::strtoull(argv[2], nullptr, 10);
        std::string pattern;
        for (size_t i = 0; i < total; ++i) pattern.push_back(static_cast<char>('a' + i % 26));
        // stderr first: a reader that drains stdout before stderr would block forever here.
        if (!write_all(2, pattern.data(), pattern.size())) return 4;
        if (!write_all(1, pattern.data(), pattern.size())) return 4;
        return 0;
    }
    return 2;
}
