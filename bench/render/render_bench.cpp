// Times the key renderer on typical faces and six changed keys drawn and
// converted for the device, and Pillow converting one key face in the same
// run. Goals: a face with a picture file drawn, and each key of the six drawn
// and converted, in no more time than Pillow takes only to convert one key;
// a face with a megabyte label in no more than twice the time of one with a
// long label.
#include "common/peer.hpp"

#include "render/faces.hpp"
#include "render/renderer.hpp"
#include "sorvalix/images.hpp"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vestrel::render {
namespace {

const LabelFont& font() {
    static LabelFont* f = [] {
        auto loaded = load_label_font(std::nullopt);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().full().c_str());
            std::exit(1);
        }
        return new LabelFont(std::move(loaded).value());
    }();
    return *f;
}

// A 256 x 256 icon with a soft round edge, as a typical picture file.
const std::filesystem::path& icon_file() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "vestrel-bench-icon.png";
        std::vector<uint8_t> px(256 * 256 * 4);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const float d = std::hypot(x - 127.5f, y - 127.5f);
                uint8_t* p4 = px.data() + (y * 256 + x) * 4;
                p4[0] = static_cast<uint8_t>(x);
                p4[1] = static_cast<uint8_t>(y);
                p4[2] = 200;
                p4[3] = static_cast<uint8_t>(std::clamp(120.0f - d, 0.0f, 1.0f) * 255.0f);
            }
        }
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = 256;
        img.height = 256;
        img.format = PNG_FORMAT_RGBA;
        png_image_write_to_file(&img, p.c_str(), 0, px.data(), 0, nullptr);
        return p;
    }();
    return path;
}

constexpr config::Rgb kWhite{255, 255, 255};
constexpr config::Rgb kGrey{0x1C, 0x1C, 0x1E};

KeyFace symbol_and_label() { return KeyFace::make(kWhite, kGrey, "Lautsprecher", "speaker-high", std::nullopt); }
KeyFace picture_and_label() {
    KeyFace f = KeyFace::make(kWhite, kGrey, "Browser", "", std::nullopt);
    f.symbol.reset();
    f.icon = icon_file();
    return f;
}
KeyFace long_label() {
    return KeyFace::make(kWhite, kGrey, "Donaudampfschifffahrtsgesellschaftskapitän mit sehr langem Namen", "",
                         std::nullopt);
}
KeyFace volume_with_level() { return KeyFace::make(kWhite, kGrey, "42%", "speaker-low", 0.42f); }
// A label of a megabyte, of words and of one endless word: the key shows a
// few lines of it, and drawing it should cost what drawing those costs.
KeyFace megabyte_of_words() {
    std::string label;
    while (label.size() < 1'000'000) label += "Lautstärke leiser ";
    return KeyFace::make(kWhite, kGrey, std::move(label), "", std::nullopt);
}
KeyFace megabyte_word() { return KeyFace::make(kWhite, kGrey, std::string(1'000'000, 'x'), "", std::nullopt); }

void run_face(benchmark::State& state, KeyFace (*make)()) {
    const KeyFace face = make();
    const LabelFont& f = font();
    for (auto _ : state) {
        RgbImage img = render_key_image(face, f);
        benchmark::DoNotOptimize(img.pixels.data());
    }
}

BENCHMARK_CAPTURE(run_face, symbol_and_label, symbol_and_label)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_face, long_label_last_resort, long_label)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_face, volume_with_level_bar, volume_with_level)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_face, megabyte_of_words, megabyte_of_words)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_face, megabyte_word, megabyte_word)->Unit(benchmark::kMicrosecond);
const auto* const kPictureFace =
    bench::compared(benchmark::RegisterBenchmark("run_face/picture_and_label", run_face, picture_and_label))
        ->Unit(benchmark::kMicrosecond);

// The same face when its picture file has to be decoded every time (the first
// draw of a picture, or one that the cache has let go of).
void picture_face_uncached(benchmark::State& state) {
    const KeyFace face = picture_and_label();
    const LabelFont& f = font();
    for (auto _ : state) {
        PictureCache fresh;
        RgbImage img = render_key_image(face, f, fresh);
        benchmark::DoNotOptimize(img.pixels.data());
    }
}
BENCHMARK(picture_face_uncached)->Unit(benchmark::kMicrosecond);

std::vector<KeyFace> six_faces() {
    return {symbol_and_label(), picture_and_label(), long_label(), volume_with_level(), status_face(1, "Gesendet"),
            status_face(2, "…")};
}

void six_keys_drawn(benchmark::State& state) {
    const auto faces = six_faces();
    const LabelFont& f = font();
    for (auto _ : state) {
        for (const KeyFace& face : faces) {
            RgbImage img = render_key_image(face, f);
            benchmark::DoNotOptimize(img.pixels.data());
        }
    }
}
BENCHMARK(six_keys_drawn)->Unit(benchmark::kMillisecond);

// Drawn and converted by the device library: 60 x 60 JPEG, or 64 x 64 turned
// a quarter, as the key formats in use.
void six_keys_drawn_and_converted(benchmark::State& state) {
    const auto faces = six_faces();
    const LabelFont& f = font();
    sorvalix::images::KeyImageFormat format;
    format.width = static_cast<uint32_t>(state.range(0));
    format.height = format.width;
    format.rotation = format.width == 64 ? 1 : 0;
    format.encoding = 2;
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const KeyFace& face : faces) {
            RgbImage img = render_key_image(face, f);
            sorvalix::images::Image image{img.width, img.height, sorvalix::images::PixelLayout::Rgb8,
                                          std::move(img.pixels)};
            auto data = sorvalix::images::convert_image_with_format_impl(format, std::move(image));
            if (!data.ok()) {
                state.SkipWithError("conversion failed");
                return;
            }
            bytes += data->size();
            benchmark::DoNotOptimize(data->data());
        }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
const auto* const kSixKeys =
    bench::compared(benchmark::RegisterBenchmark("six_keys_drawn_and_converted", six_keys_drawn_and_converted))
        ->Arg(60)
        ->Arg(64)
        ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vestrel::render

int main(int argc, char** argv) {
    using namespace vestrel;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    // Pillow converts one of our faces, as the device layer does.
    const render::RgbImage face = render::render_key_image(render::symbol_and_label(), render::font());
    const auto path = std::filesystem::temp_directory_path() / fmt::format("vestrel-render-bench-{}.rgb", ::getpid());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(face.pixels.data()), static_cast<std::streamsize>(face.pixels.size()));
    const auto peer = bench::run_peer({VESTREL_PYTHON, VESTREL_PILLOW_SCRIPT, path.string(), "144", "144"});
    std::filesystem::remove(path);
    const auto theirs = peer ? bench::peer_figures(*peer) : std::map<std::string, std::vector<double>>{};

    fmt::print("\nKey faces (processor time, best of the repetitions):\n");
    for (const auto& [name, us] : recorder.us) bench::print_figure(name, us, "µs");
    bool all_met = true;
    // A megabyte label costs no more than twice a long label that fills the
    // key the same way.
    const auto long_label_face = recorder.us.find("run_face/long_label_last_resort");
    for (const char* huge : {"run_face/megabyte_of_words", "run_face/megabyte_word"}) {
        const auto found = recorder.us.find(huge);
        if (found == recorder.us.end() || long_label_face == recorder.us.end()) continue;
        all_met = bench::print_ratio(fmt::format("{}_ratio_to_long_label", std::string_view(huge).substr(9)),
                                     found->second, long_label_face->second, 2.0) && all_met;
    }
    bool compared = false;
    for (const auto& [version, width] : {std::pair{"v2", 60}, std::pair{"v3", 64}}) {
        const auto pillow = theirs.find(version);
        if (pillow == theirs.end() || pillow->second.empty()) continue;
        compared = true;
        const double one_key = pillow->second[0];
        fmt::print("\nPillow converting one key face to {} × {}{}:\n", width, width, width == 64 ? ", turned" : "");
        bench::print_figure(fmt::format("pillow_convert_one_key_{}", width), one_key, "µs");
        const auto picture = recorder.us.find("run_face/picture_and_label");
        if (picture != recorder.us.end()) {
            all_met = bench::print_ratio(fmt::format("picture_face_drawn_ratio_to_pillow_{}", width), picture->second,
                                         one_key, 1.0) && all_met;
        }
        const auto six = recorder.us.find(fmt::format("six_keys_drawn_and_converted/{}", width));
        if (six != recorder.us.end()) {
            bench::print_figure(fmt::format("one_of_six_keys_drawn_and_converted_{}", width), six->second / 6.0, "µs");
            all_met = bench::print_ratio(fmt::format("one_of_six_keys_ratio_to_pillow_{}", width), six->second / 6.0,
                                         one_key, 1.0) && all_met;
        }
    }
    if (!compared) {
        fmt::print("Pillow could not be run ({} with {}): no comparison\n", VESTREL_PYTHON, VESTREL_PILLOW_SCRIPT);
        return 1;
    }
    fmt::print("{}\n", all_met ? "goal met" : "goal NOT met");
    return 0;
}
