// Times the key renderer on typical faces (goal: under 0.5 ms per face on one
// core) and six changed keys drawn and converted for the device (goal: under
// 5 ms).
#include "render/faces.hpp"
#include "render/renderer.hpp"
#include "sorvalix/images.hpp"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

void run_face(benchmark::State& state, KeyFace (*make)()) {
    const KeyFace face = make();
    const LabelFont& f = font();
    for (auto _ : state) {
        RgbImage img = render_key_image(face, f);
        benchmark::DoNotOptimize(img.pixels.data());
    }
}

BENCHMARK_CAPTURE(run_face, symbol_and_label, symbol_and_label)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_face, picture_and_label, picture_and_label)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_face, long_label_last_resort, long_label)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_face, volume_with_level_bar, volume_with_level)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(six_keys_drawn_and_converted)->Arg(60)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vestrel::render

BENCHMARK_MAIN();
