// Loading a configuration: a generated file of 30 pages whose controls use
// every action kind (long inline actions, sequences, German labels) is
// parsed, read and checked in full; Python's tomllib reads the same text in
// the same run. Prints both times and their ratio. Also the name checks of
// 100,000 pages and MQTT servers, which must stay well under a second, and
// the resident memory of loading files of 30 and 300 pages, whose peak at
// 300 pages must stay under 25 MiB.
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

// An action of kind `kind`, its texts varied by n; page links go to one of
// `pages` pages.
Action make_action(size_t kind, size_t n, int depth = 0, size_t pages = kPages) {
    using namespace action;
    switch (static_cast<ActionKind>(kind % kActionKindCount)) {
        case ActionKind::Volume: return Volume{int32_t(n % 11) - 5};
        case ActionKind::Mute: return Mute{};
        case ActionKind::CycleOutput: return CycleOutput{};
        case ActionKind::SetOutput: return SetOutput{fmt::format("Kopfhörer „Studio {}“", n)};
        case ActionKind::CycleInput: return CycleInput{};
        case ActionKind::SetInput: return SetInput{fmt::format("USB-Mikrofon {}", n)};
        case ActionKind::Shell:
            return Shell{fmt::format("osascript -e 'display notification \"Sicherung {} läuft\"' && "
                                     "rsync -a ~/Dokumente/ /Volumes/Backup/{}/",
                                     n, n)};
        case ActionKind::Open: return Open{fmt::format("https://wiki.example.org/Seite/{}?ansicht=voll", n)};
        case ActionKind::App: return App{n % 2 ? "Safari" : "Systemeinstellungen"};
        case ActionKind::Brightness: return Brightness{int32_t(n % 21) - 10};
        case ActionKind::MicMute: return MicMute{};
        case ActionKind::Http: {
            Http h;
            h.method = "POST";
            h.url = fmt::format("https://hooks.example.org/api/v2/szenen/{}", n);
            h.query = {{"quelle", "streamdeck"}, {"seite", std::to_string(n)}};
            h.headers = {{"Authorization", "Bearer abcdef0123456789"}, {"Content-Type", "application/json"}};
            h.body = fmt::format(R"({{"szene": "Wohnzimmer {}", "helligkeit": 80, "übergang": 2}})", n);
            return h;
        }
        case ActionKind::Mqtt:
            return Mqtt{n % 2 ? "zuhause" : "büro", fmt::format("haus/licht/raum{}/set", n % 9),
                        R"({"state": "TOGGLE"})", n % 3 == 0, uint8_t(n % 3)};
        case ActionKind::Page: return action::Page{fmt::format("Seite {}", (n + 1) % pages + 1)};
        case ActionKind::Hotkey: return Hotkey{n % 2 ? "cmd+shift+4" : "ctrl+alt+cmd+l"};
        case ActionKind::Media: return Media{MediaCommand(n % 3)};
        case ActionKind::Vpn: return action::Vpn{};
        case ActionKind::Ha: return Ha{"light.toggle", fmt::format("light.küche_{}", n), R"({"brightness_pct": 60})"};
        case ActionKind::HaAdjust: return HaAdjust{fmt::format("light.flur_{}", n), int32_t(n % 7) - 3};
        case ActionKind::Gitlab:
            return action::Gitlab{fmt::format("gruppe/projekt-{}", n), std::string("main"), GitlabCommand(n % 2)};
        case ActionKind::Obs: return action::Obs{ObsCommand(n % 5), fmt::format("Szene {}", n)};
        case ActionKind::Delay: return Delay{uint32_t(100 + n % 900)};
        case ActionKind::Sequence: {
            Sequence s;
            for (size_t i = 0; i < 4; ++i) {
                const size_t k = (n + 3 * i) % (kActionKindCount - 1);  // no sequence here …
                s.steps.push_back(make_action(k, n + i, depth + 1, pages));
            }
            if (depth == 0) s.steps.push_back(make_action(size_t(ActionKind::Sequence), n + 7, 1, pages));  // … but one nested
            if (depth > 0) s.steps.resize(2);
            return s;
        }
    }
    return Mute{};
}

KeyMap make_keys(size_t page, size_t pages) {
    static const char* labels[] = {"Lautstärke", "Büro-Licht", "Pipeline neu", "Ton aus", "Szene „Abend“", "Mikro"};
    static const char* symbols[] = {"speaker-high", "lightbulb", "git-branch", "speaker-x", "film-slate", "microphone"};
    KeyMap keys;
    for (size_t k = 0; k < 6; ++k) {
        const size_t n = page * 6 + k;
        KeyConfig key;
        key.label = fmt::format("{} {}", labels[k], page);
        key.symbol = symbols[k];
        key.bg = Rgb{uint8_t(n * 7), uint8_t(n * 13), uint8_t(n * 29)};
        key.fg = Rgb{255, 255, 255};
        if (k == 5) key.show = Show(n % 10);
        key.action = make_action(n, n, 0, pages);
        key.long_ = make_action(n + 7, n + 1, 0, pages);
        if (k % 2 == 0) key.double_ = make_action(size_t(ActionKind::Sequence), n, 0, pages);
        keys[std::to_string(k + 1)] = std::move(key);
    }
    return keys;
}

ButtonMap make_buttons(size_t page, size_t pages) {
    ButtonMap buttons;
    for (size_t b = 0; b < 3; ++b) {
        ButtonConfig button;
        button.action = make_action(page + b * 5, page + b, 0, pages);
        button.long_ = make_action(page + b * 5 + 11, page, 0, pages);
        buttons[std::to_string(b + 1)] = std::move(button);
    }
    return buttons;
}

KnobMap make_knobs(size_t page, size_t pages) {
    KnobMap knobs;
    for (size_t i = 0; i < kKnobNames.size(); ++i) {
        KnobConfig knob;
        knob.cw = action::Volume{2};
        knob.ccw = action::Volume{-2};
        knob.press = make_action(page + i * 3, page + i, 0, pages);
        knob.double_ = make_action(size_t(ActionKind::Sequence), page + i, 0, pages);
        knobs[std::string(kKnobNames[i])] = std::move(knob);
    }
    return knobs;
}

Config make_config(size_t pages) {
    Config cfg;
    cfg.brightness = 70;
    cfg.font = "/Library/Fonts/Arial Unicode.ttf";
    cfg.appearance = Appearance::Dark;
    cfg.audio.outputs = {{"AirPods", "headphones", "Kopfhörer", Rgb{10, 132, 255}},
                         {"MacBook", "laptop", "Lautsprecher", std::nullopt}};
    cfg.audio.inputs = {{"Shure", "microphone", "Studio-Mikro", std::nullopt}};
    cfg.mqtt.servers = {{"zuhause", "mqtt.fritz.box", 1883, false, "haus", "geheim"},
                        {"büro", "broker.example.org", 8883, true, std::nullopt, std::nullopt}};
    cfg.homeassistant = {"http://homeassistant.local:8123", "eyJhbGciOiJIUzI1NiJ9.token"};
    cfg.gitlab = {"https://gitlab.example.org", "glpat-0123456789"};
    cfg.vpn.command = "tailscale";
    cfg.obs = {"ws://127.0.0.1:4455", "obs-passwort"};
    cfg.saver = {15, SaverMode::Off, 5, true};
    cfg.keys = make_keys(0, pages);
    cfg.buttons = make_buttons(0, pages);
    cfg.knobs = make_knobs(0, pages);
    for (size_t p = 0; p < pages; ++p) {
        Page page;
        page.name = fmt::format("Seite {}", p + 1);
        page.apps = {fmt::format("com.example.app{}", p), "Finder"};
        page.keys = make_keys(p + 1, pages);
        page.buttons = make_buttons(p + 1, pages);
        page.knobs = make_knobs(p + 1, pages);
        cfg.pages.push_back(std::move(page));
    }
    return cfg;
}

void collect_kinds(const Action& a, std::set<ActionKind>& kinds) {
    kinds.insert(a.kind());
    if (const auto* s = a.get<action::Sequence>()) {
        for (const Action& step : s->steps) collect_kinds(step, kinds);
    }
}

// The two layouts: as the program saves it (arrays spread one element per
// line), and as people often write it by hand (every action on one line).
enum Layout { kSaved, kOneLine };
constexpr const char* kLayoutNames[] = {"saved", "one_line_actions"};

// The text of a configuration of `pages` pages in both layouts.
std::array<std::string, 2> config_texts(size_t pages) {
    std::array<std::string, 2> out;
    const Config cfg = make_config(pages);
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
                if (*a) config::collect_kinds(**a, kinds);
        for (const auto& [_, b] : buttons)
            for (const auto* a : {&b.action, &b.long_, &b.double_})
                if (*a) config::collect_kinds(**a, kinds);
        for (const auto& [_, k] : knobs)
            for (const auto* a : {&k.cw, &k.ccw, &k.press, &k.long_, &k.double_})
                if (*a) config::collect_kinds(**a, kinds);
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
