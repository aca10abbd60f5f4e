// The window mode as a whole program under an Xvfb server of its own (Mesa's
// software OpenGL): the product binary `vestrel` without a controller, and
// vestrel-sim with a simulated AKP03E, each with six static keys. After the
// start has settled it reads the heap's private memory ([heap] in
// /proc/PID/smaps) and all private memory, then counts the frames drawn in
// 10 s without input (a preloaded counter takes GLFW's buffer swaps). Prints
// each figure as "name: value unit". Linux only.
#include "common/peer.hpp"
#include "program_run.hpp"
#include "xvfb_server.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kSettle{4};  // from the first frame to the heap figure
constexpr std::chrono::seconds kIdle{10};
constexpr std::chrono::seconds kLimit{30};

size_t frames_so_far(const fs::path& counter) {
    std::error_code ec;
    auto n = fs::file_size(counter, ec);
    return ec ? 0 : size_t(n);
}

// Private memory of a process in MB: of the [heap] mapping, and of all.
struct Private {
    double heap = 0, all = 0;
};
std::optional<Private> private_memory(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps", pid));
    if (!in) return std::nullopt;
    Private p;
    std::string line;
    bool heap = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
            heap = line.ends_with("[heap]");
            continue;
        }
        if (first == "Private_Clean:" || first == "Private_Dirty:") {
            double kb = 0;
            words >> kb;
            p.all += kb / 1024.0;
            if (heap) p.heap += kb / 1024.0;
        }
    }
    return p;
}

// Moves the pointer off the window (it opens at the screen's top left), so
// that nothing is hovered while the window idles.
void pointer_away(Display* d) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 1279, 799);
    XSync(d, False);
}

struct Figures {
    Private memory;
    size_t idle_frames = 0;
};

// Runs one window program to its figures; none when it drew no frame.
std::optional<Figures> measure(Display* x, const std::string& display, std::vector<std::string> program) {
    vestrel::bench::TempFolder dir("vestrel-window-bench");
    dir.write("config.toml", vestrel::bench::kSixStaticKeys);
    dir.write("scenario.txt", "device akp03e\n");
    const fs::path counter = dir.path / "frames";
    for (std::string& a : program) {
        if (a == "CONFIG") a = (dir.path / "config.toml").string();
        if (a == "SCENARIO") a = (dir.path / "scenario.txt").string();
    }
    std::vector<std::string> env = {"HOME=" + dir.path.string(), "DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1",
                                    std::string("LD_PRELOAD=") + VESTREL_FRAME_COUNTER,
                                    "VESTREL_FRAME_COUNT=" + counter.string(), "PATH=/usr/bin:/bin"};
    const pid_t pid = vestrel::bench::start_program_with_environment(program, env);
    const auto started = Clock::now();
    while (frames_so_far(counter) == 0 && Clock::now() - started < kLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::optional<Figures> figures;
    if (frames_so_far(counter) > 0) {
        pointer_away(x);
        std::this_thread::sleep_for(kSettle);
        auto memory = private_memory(pid);
        const size_t before = frames_so_far(counter);
        std::this_thread::sleep_for(kIdle);
        const size_t after = frames_so_far(counter);
        if (memory) figures = Figures{*memory, after - before};
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return figures;
}

}  // namespace

// Arguments (optional): other builds of `vestrel` and vestrel-sim to measure.
int main(int argc, char** argv) {
    const std::string vestrel = argc > 1 ? argv[1] : VESTREL_BIN;
    const std::string sim = argc > 2 ? argv[2] : VESTREL_SIM_BIN;
    vestrel::testing::Xvfb xvfb;
    if (xvfb.display().empty()) {
        fmt::print("window: failed (Xvfb could not be started)\n");
        return 1;
    }
    // A connection of our own keeps the server up between the programs (it
    // ends with its last client).
    Display* x = XOpenDisplay(xvfb.display().c_str());
    if (!x) {
        fmt::print("window: failed (no connection to Xvfb)\n");
        return 1;
    }
    auto product = measure(x, xvfb.display(), {vestrel, "gui", "-c", "CONFIG"});
    auto with_device = measure(x, xvfb.display(), {sim, "--scenario", "SCENARIO", "--", "gui", "-c", "CONFIG"});
    XCloseDisplay(x);
    if (!product || !with_device) {
        fmt::print("window: failed (no frame within {} s)\n", kLimit.count());
        return 1;
    }
    fmt::print("\nGoals: window heap under 25 MB, no frame drawn in {} s idle\n", kIdle.count());
    vestrel::bench::print_figure("window heap", product->memory.heap, "MB");
    vestrel::bench::print_figure("window private memory", product->memory.all, "MB");
    vestrel::bench::print_figure("window frames idle", double(product->idle_frames), "frames");
    vestrel::bench::print_figure("window heap with a device", with_device->memory.heap, "MB");
    vestrel::bench::print_figure("window frames idle with a device", double(with_device->idle_frames), "frames");
    return 0;
}
