// Converting a 144 × 144 key face to the key image of both protocol versions
// (Lanczos3, turn, JPEG at quality 90), and Pillow doing the same on the same
// face, timed in the same run; prints both figures and their ratio, whose
// goal is at most a quarter.
#include "common/peer.hpp"

#include "deck/deck.hpp"

#include <sorvalix/images.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using sorvalix::images::Image;

// A face like the renderer's: a dark background, a light disc, a level bar
// and lines of fine detail standing in for a label.
Image key_face() {
    Image img = Image::blank(144, 144, sorvalix::images::PixelLayout::Rgb8);
    for (uint32_t y = 0; y < 144; ++y) {
        for (uint32_t x = 0; x < 144; ++x) {
            uint8_t* p = img.pixel(x, y);
            // Integer division makes a gradient in steps of 8 pixels: red runs from 28 at x = 0 to
            // 45 at x = 143 (143 / 8 = 17), and green does the same downwards.
            p[0] = uint8_t(28 + x / 8), p[1] = uint8_t(28 + y / 8), p[2] = 30;
            const double dx = x - 72.0, dy = y - 52.0;
            if (dx * dx + dy * dy < 30.0 * 30.0) p[0] = 255, p[1] = 159, p[2] = 10;
            // Cells of 3 × 4 pixels, two light and then one left dark: at y = 96 the second term
            // is 24, so x = 15 gives 29 % 3 = 2 and turns light, while x = 18 gives 30 % 3 = 0 and
            // keeps the background.
            if (y >= 96 && y < 118 && x >= 14 && x < 130 && ((x / 3 + y / 4) % 3 != 0)) p[0] = p[1] = p[2] = 245;
            if (y >= 130 && y < 136 && x >= 10 && x < 100) p[0] = 10, p[1] = 132, p[2] = 255;
        }
    }
    return img;
}

const Image& face() {
    // Drawn on the first call and kept, so both benchmarks and the file written for Pillow use the
    // same pixels.
    static const Image f = key_face();
    return f;
}

// Indexed by protocol version, hence four slots for versions 2 and 3; convert fills them and main
// prints them after the run.
size_t jpeg_bytes[4] = {};

void convert(benchmark::State& state, unsigned protocol_version) {
    const auto format = vestrel::deck::key_image_format(protocol_version);
    for (auto _ : state) {
        auto out = sorvalix::images::convert_image_with_format_impl(format, face());
        if (!out.ok()) {
            // SkipWithError does not leave the loop by itself, so the return has to follow.
            state.SkipWithError("conversion failed");
            return;
        }
        jpeg_bytes[protocol_version] = out->size();
        benchmark::DoNotOptimize(out->data());
    }
}

void BM_KeyImageProtocol2(benchmark::State& state) { convert(state, 2); }
void BM_KeyImageProtocol3(benchmark::State& state) { convert(state, 3); }
// Runs during static initialisation, so both benchmarks are registered before main starts. main
// finds the results by these names, so a rename has to be made there too; the returned array only
// gives the constant a pointer to hold.
const auto* const kRegistered = [] {
    vestrel::bench::compared(benchmark::RegisterBenchmark("BM_KeyImageProtocol2", BM_KeyImageProtocol2))
        ->Unit(benchmark::kMicrosecond);
    vestrel::bench::compared(benchmark::RegisterBenchmark("BM_KeyImageProtocol3", BM_KeyImageProtocol3))
        ->Unit(benchmark::kMicrosecond);
    return jpeg_bytes;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vestrel::bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const auto path =
        std::filesystem::temp_directory_path() / fmt::format("vestrel-key-face-{}.rgb", ::getpid());
    const auto& px = face().pixels;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // peer is started.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
    const auto pillow = vestrel::bench::run_peer({VESTREL_PYTHON, VESTREL_PILLOW_SCRIPT, path.string(), "144", "144"});
    std::filesystem::remove(path);

    fmt::print("\nKey face 144 × 144 → key image (Lanczos3, turn, JPEG quality 90), processor time per image:\n");
    if (!pillow) {
        fmt::print("Pillow could not be run ({} with {}): no comparison\n", VESTREL_PYTHON, VESTREL_PILLOW_SCRIPT);
        return 1;
    }
    const auto theirs = vestrel::bench::peer_figures(*pillow);
    bool all_met = true;
    for (unsigned v : {2u, 3u}) {
        const auto ours = recorder.us.find(fmt::format("BM_KeyImageProtocol{}", v));
        const auto other = theirs.find(fmt::format("v{}", v));
        // A version is left out when either side has no figures for it, for example after a
        // benchmark filter; Pillow's entry must hold both a time and a size.
        if (ours == recorder.us.end() || other == theirs.end() || other->second.size() < 2) continue;
        const auto f = vestrel::deck::key_image_format(v);
        const std::string name = fmt::format("key_image_protocol{}_{}x{}", v, f.width, f.height);
        vestrel::bench::print_figure(name + "_ours", ours->second, "µs");
        vestrel::bench::print_figure(name + "_ours_jpeg", double(jpeg_bytes[v]), "bytes");
        vestrel::bench::print_figure(name + "_pillow", other->second[0], "µs");
        vestrel::bench::print_figure(name + "_pillow_jpeg", other->second[1], "bytes");
        // The call stands before && so that version 3's ratio is still printed when version 2 has
        // missed the goal.
        all_met = vestrel::bench::print_ratio(name + "_ratio_ours_to_pillow", ours->second, other->second[0], 0.25) &&
                  all_met;
    }
    fmt::print("{}\n", all_met ? "ours takes at most a quarter of Pillow's time"
                               : "ours takes MORE than a quarter of Pillow's time");
    return 0;
}
