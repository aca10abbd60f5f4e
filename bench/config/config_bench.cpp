// Loading a configuration: a generated file of 30 pages whose controls use
// every action kind (long inline actions, sequences, German labels) is
// parsed, read and checked in full; Python's tomllib reads the same text in
// the same run. Prints both times and their ratio. Also the name checks of
// 100,000 pages and MQTT servers, which must stay well under a second, and
// the resident memory of loading files of 30 and 300 pages, whose peak at
// 300 pages must stay under 25 MiB.
#include "common/large_config.hpp"
#include "common/peer.hpp"

#include "config/records.hpp"
#include "config/store.hpp"
#include "config/writer.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach/mach.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <array>
#include <set>

namespace vestrel::config {
namespace {

constexpr size_t kPages = 30;
// The large configuration whose load must stay small in memory.
constexpr size_t kManyPages = 300;

// The two layouts: as the program saves it (arrays spread one element per
// line), and as people often write it by hand (every action on one line).
enum Layout { kSaved, kOneLine };
constexpr const char* kLayoutNames[] = {"saved", "one_line_actions"};

// The text of a configuration of `pages` pages in both layouts.
std::array<std::string, 2> config_texts(size_t pages) {
    std::array<std::string, 2> out;
    const Config cfg = bench::large_config(pages);
    for (Layout l : {kSaved, kOneLine}) {
        auto written = serialize_config(cfg, WriterSettings{.pretty = l == kSaved});
        if (!written) {
            std::fprintf(stderr, "%s\n", written.error().full().c_str());
            std::exit(1);
        }
        out[l] = std::move(written).value();
    }
    return out;
}

const std::string& config_text(Layout layout) {
    static const std::array<std::string, 2> texts = config_texts(kPages);
    return texts[layout];
}

void config_load(benchmark::State& state, Layout layout) {
    const std::string& text = config_text(layout);
    for (auto _ : state) {
        auto cfg = parse_config(text);
        benchmark::DoNotOptimize(cfg);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
const auto* const kRegistered = [] {
    bench::compared(benchmark::RegisterBenchmark("config_load/saved", config_load, kSaved))
        ->Unit(benchmark::kMicrosecond);
    bench::compared(benchmark::RegisterBenchmark("config_load/one_line_actions", config_load, kOneLine))
        ->Unit(benchmark::kMicrosecond);
    return &kLayoutNames;
}();

// The names of 100,000 pages and as many MQTT servers checked for clashes:
// each name is compared with all before it.
constexpr size_t kManyNames = 100'000;

void many_page_names(benchmark::State& state) {
    Config cfg;
    cfg.pages.resize(kManyNames);
    for (size_t i = 0; i < kManyNames; ++i) cfg.pages[i].name = fmt::format("Seite {}", i);
    for (auto _ : state) benchmark::DoNotOptimize(check_page_names(cfg));
}
BENCHMARK(many_page_names)->Unit(benchmark::kMillisecond);

void many_mqtt_servers(benchmark::State& state) {
    std::vector<MqttServer> servers(kManyNames);
    for (size_t i = 0; i < kManyNames; ++i) {
        servers[i].name = fmt::format("Server {}", i);
        servers[i].host = "broker";
    }
    for (auto _ : state) benchmark::DoNotOptimize(check_mqtt_servers(servers));
}
BENCHMARK(many_mqtt_servers)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- memory

// Memory is measured in a process of its own that does nothing but load the
// file as the program does (this binary started again with --load-memory),
// so nothing of the benchmarks above is counted in it.
constexpr std::string_view kLoadMemoryFlag = "--load-memory=";
constexpr double kPeakGoalMiB = 25.0;  // at kManyPages pages

// The largest resident size of this process so far, in bytes. On Linux
// from the address space's own high-water mark: the process's ru_maxrss also
// keeps the size of the process it was started from, whose memory the
// child shares until it runs this binary.
double peak_resident() {
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
#else
    struct rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
#ifdef __APPLE__
    return double(use.ru_maxrss);
#else
    return double(use.ru_maxrss) * 1024.0;
#endif
#endif
}

// The resident size of this process now, in bytes; 0 where it is not known.
double resident_now() {
#if defined(__linux__)
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * double(::sysconf(_SC_PAGESIZE));
#elif defined(__APPLE__)
    mach_task_basic_info_data_t info{};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) !=
        KERN_SUCCESS) {
        return 0;
    }
    return double(info.resident_size);
#else
    return 0;
#endif
}

// The child's side: loads the file and prints "load_memory START PEAK AFTER",
// the resident bytes before the load, at the peak, and after it with the
// configuration still held.
int load_memory(const std::filesystem::path& path) {
    const double start = peak_resident();
    auto cfg = load_config(path);
    if (!cfg) {
        std::fprintf(stderr, "%s\n", cfg.error().full().c_str());
        return 1;
    }
    const double peak = peak_resident();
    const double after = resident_now();
    benchmark::DoNotOptimize(cfg);
    fmt::print("load_memory {:.0f} {:.0f} {:.0f}\n", start, peak, after);
    return 0;
}

struct LoadMemory {
    double start = 0, peak = 0, after = 0;  // bytes
};

// Loads `text` from a file in a fresh process started from `self`.
std::optional<LoadMemory> measure_load(const std::string& self, const std::string& text, const std::string& name) {
    const auto path =
        std::filesystem::temp_directory_path() / fmt::format("vestrel-config-memory-{}-{}.toml", ::getpid(), name);
    std::ofstream(path, std::ios::binary) << text;
    const auto out = bench::run_peer({self, std::string(kLoadMemoryFlag) + path.string()});
    std::filesystem::remove(path);
    if (!out) return std::nullopt;
    const auto figures = bench::peer_figures(*out);
    const auto found = figures.find("load_memory");
    if (found == figures.end() || found->second.size() != 3) return std::nullopt;
    return LoadMemory{found->second[0], found->second[1], found->second[2]};
}

// Prints the memory figures of loading 30 and kManyPages pages in both
// layouts; false when the goal at kManyPages is not met or a load failed.
bool print_memory(const std::string& self) {
    constexpr double kMiB = 1024.0 * 1024.0;
    fmt::print("\nMemory of loading a configuration file in a process of its own (resident, MiB): the peak, "
               "the peak above the process's start, and what stays resident after the load:\n");
    bool met = true;
    for (size_t pages : {kPages, kManyPages}) {
        const auto texts = config_texts(pages);
        for (Layout layout : {kSaved, kOneLine}) {
            const std::string name = fmt::format("{}_pages_{}", pages, kLayoutNames[layout]);
            const auto m = measure_load(self, texts[layout], name);
            if (!m) {
                fmt::print("config_load_peak_{}: the load could not be measured\n", name);
                met = false;
                continue;
            }
            fmt::print("config_text_{}: {:.2f} MiB\n", name, double(texts[layout].size()) / kMiB);
            if (pages == kManyPages) {
                const bool ok = m->peak / kMiB < kPeakGoalMiB;
                fmt::print("config_load_peak_{}: {:.2f} MiB (goal: under {:.0f} MiB, {})\n", name, m->peak / kMiB,
                           kPeakGoalMiB, ok ? "met" : "NOT met");
                met = ok && met;
            } else {
                bench::print_figure("config_load_peak_" + name, m->peak / kMiB, "MiB");
            }
            bench::print_figure("config_load_peak_above_start_" + name, (m->peak - m->start) / kMiB, "MiB");
            if (m->after > 0) bench::print_figure("config_resident_after_load_" + name, m->after / kMiB, "MiB");
        }
    }
    return met;
}

}  // namespace
}  // namespace vestrel::config

// Loads the text once and checks that it holds every page and action kind.
bool check_text(const std::string& text) {
    using namespace vestrel;
    auto loaded = config::parse_config(text);
    if (!loaded) {
        std::fprintf(stderr, "the generated configuration does not load: %s\n", loaded.error().full().c_str());
        return false;
    }
    std::set<config::ActionKind> kinds;
    const auto visit = [&](const auto& keys, const auto& buttons, const auto& knobs) {
        for (const auto& [_, k] : keys)
            for (const auto* a : {&k.action, &k.long_, &k.double_})
                if (*a) bench::collect_kinds(**a, kinds);
        for (const auto& [_, b] : buttons)
            for (const auto* a : {&b.action, &b.long_, &b.double_})
                if (*a) bench::collect_kinds(**a, kinds);
        for (const auto& [_, k] : knobs)
            for (const auto* a : {&k.cw, &k.ccw, &k.press, &k.long_, &k.double_})
                if (*a) bench::collect_kinds(**a, kinds);
    };
    visit(loaded->keys, loaded->buttons, loaded->knobs);
    for (const auto& p : loaded->pages) visit(p.keys, p.buttons, p.knobs);
    if (loaded->pages.size() != config::kPages || kinds.size() != config::kActionKindCount) {
        std::fprintf(stderr, "the generated configuration has %zu pages and %zu action kinds\n",
                     loaded->pages.size(), kinds.size());
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    using namespace vestrel;
    using config::kOneLine;
    using config::kSaved;
    if (argc == 2 && std::string_view(argv[1]).starts_with(config::kLoadMemoryFlag)) {
        return config::load_memory(std::string_view(argv[1]).substr(config::kLoadMemoryFlag.size()));
    }
#if defined(__linux__)
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
#else
    const std::string self = argv[0];
#endif
    for (auto layout : {kSaved, kOneLine}) {
        if (!check_text(config::config_text(layout))) return 1;
    }
    // --config-out=PREFIX keeps copies of the texts (PREFIX-saved.toml, …,
    // and those of the large configuration, PREFIX-300-saved.toml, …) for a
    // look or a run by hand.
    if (argc > 1 && std::string_view(argv[1]).starts_with("--config-out=")) {
        const std::string prefix(std::string_view(argv[1]).substr(13));
        const auto many = config::config_texts(config::kManyPages);
        for (auto layout : {kSaved, kOneLine}) {
            std::ofstream(fmt::format("{}-{}.toml", prefix, config::kLayoutNames[layout]), std::ios::binary)
                << config::config_text(layout);
            std::ofstream(fmt::format("{}-{}-{}.toml", prefix, config::kManyPages, config::kLayoutNames[layout]),
                          std::ios::binary)
                << many[layout];
        }
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    bool all_met = true;
    for (auto layout : {kSaved, kOneLine}) {
        const std::string& text = config::config_text(layout);
        const std::string name = config::kLayoutNames[layout];
        const auto path =
            std::filesystem::temp_directory_path() / fmt::format("vestrel-config-bench-{}-{}.toml", ::getpid(), name);
        std::ofstream(path, std::ios::binary) << text;
        const auto peer = bench::run_peer({VESTREL_PYTHON, VESTREL_TOMLLIB_SCRIPT, path.string()});
        std::filesystem::remove(path);

        fmt::print("\nConfiguration of {} pages with every action kind, {}: {} bytes, {} lines; time per load:\n",
                   config::kPages, name, text.size(), std::count(text.begin(), text.end(), '\n'));
        const auto ours = recorder.us.find("config_load/" + name);
        if (ours == recorder.us.end()) continue;  // filtered out
        bench::print_figure("config_load_" + name + "_ours", ours->second, "µs");
        const auto figures = peer ? bench::peer_figures(*peer) : std::map<std::string, std::vector<double>>{};
        const auto theirs = figures.find("tomllib");
        if (theirs == figures.end() || theirs->second.empty()) {
            fmt::print("tomllib could not be run ({} with {}): no comparison\n", VESTREL_PYTHON,
                       VESTREL_TOMLLIB_SCRIPT);
            return 1;
        }
        bench::print_figure("config_load_" + name + "_tomllib", theirs->second[0], "µs");
        all_met = bench::print_ratio("config_load_" + name + "_ratio_ours_to_tomllib", ours->second,
                                     theirs->second[0], 0.25) && all_met;
    }
    // The name checks grow with the number of names, not with its square:
    // 100,000 of each in well under a second.
    fmt::print("\nName checks of {} pages and {} MQTT servers:\n", config::kManyNames, config::kManyNames);
    for (const char* name : {"many_page_names", "many_mqtt_servers"}) {
        const auto found = recorder.us.find(name);
        if (found == recorder.us.end()) continue;
        bench::print_figure(name, found->second / 1000.0, "ms");
        const bool met = found->second <= 250'000.0;
        fmt::print("{}_goal: at most 250 ms, {}\n", name, met ? "met" : "NOT met");
        all_met = met && all_met;
    }
    all_met = config::print_memory(self) && all_met;
    fmt::print("{}\n", all_met ? "goal met" : "goal NOT met");
    return 0;
}
