// Converting a 144 × 144 key face to the key image of both protocol versions
// (Lanczos3, turn, JPEG at quality 90), and Pillow doing the same on the same
// face, timed in the same run; prints both figures and their ratio.
#include "deck/deck.hpp"

#include <sorvalix/images.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

extern char** environ;

namespace {

using sorvalix::images::Image;

// A face like the renderer's: a dark background, a light disc, a level bar
// and lines of fine detail standing in for a label.
Image key_face() {
    Image img = Image::blank(144, 144, sorvalix::images::PixelLayout::Rgb8);
    for (uint32_t y = 0; y < 144; ++y) {
        for (uint32_t x = 0; x < 144; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = uint8_t(28 + x / 8), p[1] = uint8_t(28 + y / 8), p[2] = 30;
            const double dx = x - 72.0, dy = y - 52.0;
            if (dx * dx + dy * dy < 30.0 * 30.0) p[0] = 255, p[1] = 159, p[2] = 10;
            if (y >= 96 && y < 118 && x >= 14 && x < 130 && ((x / 3 + y / 4) % 3 != 0)) p[0] = p[1] = p[2] = 245;
            if (y >= 130 && y < 136 && x >= 10 && x < 100) p[0] = 10, p[1] = 132, p[2] = 255;
        }
    }
    return img;
}

const Image& face() {
    static const Image f = key_face();
    return f;
}

size_t jpeg_bytes[4] = {};

void convert(benchmark::State& state, unsigned protocol_version) {
    const auto format = vestrel::deck::key_image_format(protocol_version);
    for (auto _ : state) {
        auto out = sorvalix::images::convert_image_with_format_impl(format, face());
        if (!out.ok()) {
            state.SkipWithError("conversion failed");
            return;
        }
        jpeg_bytes[protocol_version] = out->size();
        benchmark::DoNotOptimize(out->data());
    }
}

void BM_KeyImageProtocol2(benchmark::State& state) { convert(state, 2); }
void BM_KeyImageProtocol3(benchmark::State& state) { convert(state, 3); }
BENCHMARK(BM_KeyImageProtocol2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyImageProtocol3)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per call in microseconds.
class Recorder : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (!r.error_occurred) us[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> us;
};

// Runs python3 with the Pillow script on the face; gives its output.
std::optional<std::string> run_pillow(const std::string& face_path) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string python = VESTREL_PYTHON;
    const std::string script = VESTREL_PILLOW_SCRIPT;
    const std::string w = "144", h = "144";
    char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                    const_cast<char*>(face_path.c_str()), const_cast<char*>(w.c_str()), const_cast<char*>(h.c_str()),
                    nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    char path[] = "/tmp/vestrel-key-face-XXXXXX";
    const int fd = ::mkostemp(path, O_CLOEXEC);
    if (fd < 0) return 1;
    const auto& px = face().pixels;
    const bool written = ::write(fd, px.data(), px.size()) == ssize_t(px.size());
    ::close(fd);
    const auto pillow = written ? run_pillow(path) : std::nullopt;
    ::unlink(path);

    fmt::print("\nKey face 144 × 144 → key image (Lanczos3, turn, JPEG quality 90), time per image:\n");
    if (!pillow) {
        fmt::print("Pillow could not be run ({} with {}): no comparison\n", VESTREL_PYTHON, VESTREL_PILLOW_SCRIPT);
        return 1;
    }
    std::istringstream lines(*pillow);
    std::map<std::string, std::pair<double, size_t>> theirs;
    std::string name;
    double us = 0;
    size_t bytes = 0;
    while (lines >> name >> us >> bytes) theirs[name] = {us, bytes};

    bool all_faster = true;
    for (unsigned v : {2u, 3u}) {
        const std::string key = fmt::format("v{}", v);
        const auto ours = recorder.us.find(fmt::format("BM_KeyImageProtocol{}", v));
        const auto other = theirs.find(key);
        if (ours == recorder.us.end() || other == theirs.end()) continue;
        const double ratio = ours->second / other->second.first;
        all_faster = all_faster && ratio <= 1.0;
        const auto fmt_ = vestrel::deck::key_image_format(v);
        fmt::print("  protocol {} ({} × {}{}): ours {:8.2f} µs ({} bytes), Pillow {:8.2f} µs ({} bytes), "
                   "ratio ours/Pillow {:.2f}\n",
                   v, fmt_.width, fmt_.height, fmt_.rotation ? ", turned" : "", ours->second, jpeg_bytes[v],
                   other->second.first, other->second.second, ratio);
    }
    fmt::print("  {}\n", all_faster ? "ours is no slower than Pillow" : "ours is SLOWER than Pillow");
    return 0;
}
