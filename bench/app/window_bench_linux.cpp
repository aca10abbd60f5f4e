// The window mode as a whole program under an Xvfb server of its own (Mesa's
// software OpenGL): the product binary `vestrel` without a controller, and
// vestrel-sim with a simulated AKP03E, each with six static keys. After the
// start has settled it reads the heap's private memory ([heap] in
// /proc/PID/smaps) and all private memory, then counts the frames drawn in
// 10 s without input (a preloaded counter takes GLFW's buffer swaps). Then
// `vestrel` once more with every service set up and none reachable, keys
// showing their values: 20 s idle while the services try again and again,
// once with every port refused and once with peers that take the connection
// and never answer. Last `vestrel` with a configuration of 300 pages as the
// program saves it: the peak of its private memory through the start and what
// stays once it has settled, beside the same figures of the six-key window.
// Prints each figure as "name: value unit", with its goal where it has one.
// Linux only.
#ifndef __linux__
#error "window_bench reads /proc and runs Xvfb: it is built on Linux only"
#endif

#include "common/large_config.hpp"
#include "common/peer.hpp"
#include "program_run.hpp"
#include "xvfb_server.hpp"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kSettle{4};  // from the first frame to the heap figure
constexpr std::chrono::seconds kIdle{10};
constexpr std::chrono::seconds kLimit{30};
// With services that never answer, the first attempts end on their time
// limits (Home Assistant and GitLab 10 s) before the idle time begins.
constexpr std::chrono::seconds kSilentSettle{14};
constexpr std::chrono::seconds kServicesIdle{20};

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

// A loopback socket bound to a free port: listening, it takes connections
// into its queue and never accepts or answers them; not listening, every
// connection to the port is refused. Closed with the object.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && ::listen(fd_, 64) != 0)) {
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    // 0 when the socket could not be had.
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
};

// Every service set up at these loopback ports, and keys that show a GitLab
// pipeline, a Home Assistant entity, OBS recording and whether an address
// answers, beside two static keys.
std::string services_config(uint16_t ha, uint16_t obs, uint16_t mqtt, uint16_t gitlab) {
    return fmt::format(R"(brightness = 60

[homeassistant]
url = "http://127.0.0.1:{ha}"
token = "token"

[gitlab]
url = "http://127.0.0.1:{gitlab}"
token = "glpat-token"

[obs]
address = "127.0.0.1:{obs}"

[[mqtt.servers]]
name = "Zuhause"
host = "127.0.0.1"
port = {mqtt}

[keys.1]
show = "gitlab"
project = "gruppe/projekt"

[keys.2]
show = "ha"
entity = "light.buero"

[keys.3]
show = "obs"
action = {{ type = "obs", command = "record" }}

[keys.4]
show = "status"
url = "http://127.0.0.1:{gitlab}/health"

[keys.5]
label = "Musik"
symbol = "music-notes"

[keys.6]
label = "Aus"
symbol = "power"
bg = "#ff375f"
)",
                       fmt::arg("ha", ha), fmt::arg("obs", obs), fmt::arg("mqtt", mqtt), fmt::arg("gitlab", gitlab));
}

struct Figures {
    Private memory;
    size_t idle_frames = 0;
    double idle_cpu = 0;  // percent of one core
    // Private_Dirty in MiB: the largest sampled through the start (every 5 ms
    // up to the end of the settling), and at the end of the settling.
    double start_peak = 0;
    double settled = 0;
    // The peak resident memory up to the end, shared library pages included
    // (VmHWM), in MiB.
    double peak_rss = 0;
};

// The peak resident memory of a process so far (VmHWM of /proc/PID/status),
// in MiB.
std::optional<double> peak_rss_mib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return std::nullopt;
}

// Runs one window program with this configuration to its figures: the start
// settles for `settle` after the first frame, then `idle` passes without
// input. None when it could not be started or drew no frame.
std::optional<Figures> measure(Display* x, const std::string& display, std::vector<std::string> program,
                               const std::string& config, std::chrono::seconds settle = kSettle,
                               std::chrono::seconds idle = kIdle) {
    vestrel::bench::TempFolder dir("vestrel-window-bench");
    dir.write("config.toml", config);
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
    if (pid <= 0) return std::nullopt;
    const auto started = Clock::now();
    double start_peak = 0;
    const auto sample = [&] {
        start_peak = std::max(start_peak, vestrel::bench::private_memory_mb(pid).value_or(0.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    while (frames_so_far(counter) == 0 && Clock::now() - started < kLimit) sample();
    std::optional<Figures> figures;
    if (frames_so_far(counter) > 0) {
        pointer_away(x);
        for (const auto settled = Clock::now() + settle; Clock::now() < settled;) sample();
        auto memory = private_memory(pid);
        const auto settled_private = vestrel::bench::private_memory_mb(pid);
        const size_t before = frames_so_far(counter);
        const auto cpu_before = vestrel::bench::cpu_seconds(pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(idle);
        const size_t after = frames_so_far(counter);
        const auto cpu_after = vestrel::bench::cpu_seconds(pid);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto peak_rss = peak_rss_mib(pid);
        if (memory && cpu_before && cpu_after && settled_private && peak_rss) {
            const double cpu = wall > 0 ? (*cpu_after - *cpu_before) / wall * 100.0 : 0.0;
            figures = Figures{*memory, after - before, cpu, std::max(start_peak, *settled_private), *settled_private,
                              *peak_rss};
        }
    }
    vestrel::bench::stop_program(pid, SIGKILL);
    return figures;
}

}  // namespace

// Arguments (optional): other builds of `vestrel` and vestrel-sim to measure.
int main(int argc, char** argv) {
    using vestrel::bench::Bound;
    using vestrel::bench::print_figure;
    using vestrel::bench::print_goal;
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
    const std::vector<std::string> window = {vestrel, "gui", "-c", "CONFIG"};
    auto product = measure(x, xvfb.display(), window, vestrel::bench::kSixStaticKeys);
    auto with_device = measure(x, xvfb.display(), {sim, "--scenario", "SCENARIO", "--", "gui", "-c", "CONFIG"},
                               vestrel::bench::kSixStaticKeys);
    std::optional<Figures> refused, silent;
    {
        const LoopbackPort ha(false), obs(false), mqtt(false), gitlab(false);
        if (ha.port() && obs.port() && mqtt.port() && gitlab.port()) {
            refused = measure(x, xvfb.display(), window,
                              services_config(ha.port(), obs.port(), mqtt.port(), gitlab.port()), kSettle,
                              kServicesIdle);
        }
    }
    {
        // MQTT refused: a broker that never answers is given up only after
        // one keep-alive interval (30 s), which falls in the idle time.
        const LoopbackPort ha(true), obs(true), mqtt(false), gitlab(true);
        if (ha.port() && obs.port() && mqtt.port() && gitlab.port()) {
            silent = measure(x, xvfb.display(), window,
                             services_config(ha.port(), obs.port(), mqtt.port(), gitlab.port()), kSilentSettle,
                             kServicesIdle);
        }
    }
    // The start alone: no idle time after the settling.
    constexpr size_t kManyPages = 300;
    auto large = measure(x, xvfb.display(), window, vestrel::bench::saved_config_file(kManyPages), kSettle,
                         std::chrono::seconds(0));
    XCloseDisplay(x);
    if (!product || !with_device || !refused || !silent || !large) {
        fmt::print("window: failed (a program did not start or drew no frame within {} s)\n", kLimit.count());
        return 1;
    }
    fmt::print("\nGoals: window heap under 25 MB, no frame drawn in {} s idle, none in {} s idle with every service "
               "unreachable\n",
               kIdle.count(), kServicesIdle.count());
    bool met = print_goal("window heap", product->memory.heap, "MB", Bound::Under, 25);
    print_figure("window private memory", product->memory.all, "MB");
    met = print_goal("window frames idle", double(product->idle_frames), "frames", Bound::AtMost, 0, 0) && met;
    met = print_goal("window heap with a device", with_device->memory.heap, "MB", Bound::Under, 25) && met;
    met = print_goal("window frames idle with a device", double(with_device->idle_frames), "frames", Bound::AtMost, 0,
                     0) && met;
    fmt::print("\nEvery service unreachable (Home Assistant, OBS, MQTT, GitLab), keys showing their values:\n");
    met = print_goal("window frames idle, every port refused", double(refused->idle_frames), "frames", Bound::AtMost,
                     0, 0) && met;
    print_figure("window cpu idle, every port refused", refused->idle_cpu, "%");
    met = print_goal("window frames idle, peers that never answer (MQTT refused)", double(silent->idle_frames),
                     "frames", Bound::AtMost, 0, 0) && met;
    print_figure("window cpu idle, peers that never answer (MQTT refused)", silent->idle_cpu, "%");
    fmt::print("\nThe start with a configuration of {} pages as the program saves it (private memory: the peak "
               "through the start, and {} s after the first frame), beside the six-key window:\n",
               kManyPages, kSettle.count());
    print_figure(fmt::format("window start peak private memory, {} pages", kManyPages), large->start_peak, "MiB");
    print_figure(fmt::format("window private memory after the start, {} pages", kManyPages), large->settled, "MiB");
    print_figure(fmt::format("window peak rss (with shared library pages), {} pages", kManyPages), large->peak_rss,
                 "MiB");
    print_figure("window start peak private memory, six keys", product->start_peak, "MiB");
    print_figure("window private memory after the start, six keys", product->settled, "MiB");
    print_figure("window peak rss (with shared library pages), six keys", product->peak_rss, "MiB");
    fmt::print("{}\n", met ? "goal met" : "goal NOT met");
    return 0;
}
