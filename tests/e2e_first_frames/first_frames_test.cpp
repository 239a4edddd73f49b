// Starts the real window and reads it back from the X server as fast as the server answers, from
// the moment it is mapped until shortly after the page reports its first painted frame: no frame
// may be mostly light (the toolkit's grey or WebKit's white) while the page is dark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/first_frame.hpp"
#include "temp_dir.hpp"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Shares {
    double light = 0;  // every channel above 0xc0
    double theme = 0;  // within 2 of the theme background #0e0f10
};

// The first viewable top-level window titled "Velmo", or 0.
Window find_window(Display* display) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) ==
        0) {
        return 0;
    }
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr &&
            std::string(name) == "Velmo" &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            found = children[i];
        }
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Shares of light and theme-coloured pixels in the window's current contents (every 4th pixel of
// every 4th row), or nothing when the window cannot be read.
std::optional<Shares> read_frame(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    long light = 0, theme = 0, total = 0;
    const auto near = [](unsigned long value, unsigned long want) {
        return (value > want ? value - want : want - value) <= 2;
    };
    for (int y = 0; y < image->height; y += 4) {
        for (int x = 0; x < image->width; x += 4) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned long r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            light += r > 0xc0 && g > 0xc0 && b > 0xc0;
            theme += near(r, 0x0e) && near(g, 0x0f) && near(b, 0x10);
            ++total;
        }
    }
    XDestroyImage(image);
    if (total == 0) return std::nullopt;
    return Shares{static_cast<double>(light) / static_cast<double>(total),
                  static_cast<double>(theme) / static_cast<double>(total)};
}

TEST(FirstFrames, AreNeverLightBeforeTheDarkPage) {
    const char* binary = std::getenv("VELMO_BINARY");
    ASSERT_NE(binary, nullptr) << "VELMO_BINARY names the executable";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X display: run under xvfb-run";

    velmo::platform::testing::TempDir sandbox;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("RUVO_RORUVO_DATA_DIR=" + (sandbox / "data").string());
    env_text.push_back("XDG_CACHE_HOME=" + (sandbox / "cache").string());
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(binary), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);

    std::vector<Shares> frames;
    std::string seen;
    std::optional<Clock::time_point> painted;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    Window window = 0;
    // Frames keep being read for a while after the page's first frame, as the page settles.
    while (Clock::now() < limit &&
           (!painted || Clock::now() < *painted + std::chrono::milliseconds(500))) {
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, n);
        if (!painted && seen.find(velmo::desktop::FIRST_FRAME_LINE) != std::string::npos) {
            painted = Clock::now();
        }
        if (window == 0) window = find_window(display);
        if (window == 0) continue;
        if (auto frame = read_frame(display, window)) frames.push_back(*frame);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    XCloseDisplay(display);

    ASSERT_TRUE(painted.has_value()) << "the page never reported its first frame:\n" << seen;
    ASSERT_GE(frames.size(), 2u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_LT(frames[i].light, 0.5) << "frame " << i << " of " << frames.size() << " is light";
    }
    // The read-back shows real contents: the settled page is mostly the theme's background.
    EXPECT_GT(frames.back().theme, 0.3);
}

}  // namespace
