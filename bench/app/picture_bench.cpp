// Picture files that cost a decoder, on a key. Each file is decoded by the
// program's picture cache for a key picture of at most 72 × 72 pixels in a
// child process of its own (the decoding's time, taken by the child, and
// the child's peak resident memory, ru_maxrss from wait4), and `vestrel run`
// (vestrel-sim with a simulated AKP03E) is started with the file as key 1's
// picture, from the start to the sixth key image, beside the six keys
// without it. The files: the small ones of the tests' folder of pictures
// (each declares a big picture and holds next to nothing), a progressive
// JPEG with 10,000 scans, a PNG whose data inflate to 1.98 GB, valid
// pictures of 7000 × 7000 pixels (PNG with alpha, 32-bit BMP, TIFF, and a
// progressive JPEG, the costliest JPEG: its coefficients are kept whole and
// every scan is read), and valid PNGs of one pixel's width and fifty
// million rows and of the longest side read, 65535 × 762; and the worst
// files of each coding: a TIFF of 16 × 65535 in 4096 tiles of 2,796,176 ×
// 16 sharing one deflate stream, 16-bit deflate bombs of 7071 × 7071 RGBA
// (TIFF and PNG) and of 5792 × 5792 (the largest within the bound on
// decompressed data), and 7071 × 7071 noise as JPEG with arithmetic coding
// (progressive, and in one scan) and with Huffman coding (the same two).
// `run` is also started with the file on key 1 and, without label (so at
// another size), on key 2. Goals, for the worst file: decoded or refused
// within 1 s and 300 MB, and the six keys no more than 1 s later than
// without the file.
//
//   picture_bench [VESTREL-SIM]   measures the given vestrel-sim instead of
//                                 the one built beside it
//   picture_bench decode FILE     (internal) the measured decoding
//   picture_bench progressive-jpeg FILE
//                                 (internal) writes the progressive JPEG,
//                                 whose encoder holds the whole picture
//   picture_bench noise-jpeg arithmetic|huffman progressive|one-scan FILE
//                                 (internal) writes a noise JPEG
#include "common/peer.hpp"
#include "picture_files.hpp"
#include "program_run.hpp"
#include "test_pictures.hpp"
#include "render/picture_cache.hpp"

#include <fmt/format.h>
#include <jpeglib.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vestrel::bench::TempFolder;
using vestrel::sim::Bytes;

constexpr int kDecodeRuns = 3;
constexpr double kGoalMs = 1000.0;
constexpr double kGoalMb = 300.0;
constexpr uint32_t kTarget = 72;
constexpr std::chrono::seconds kSimLimit{180};

// The measured side: one decoding for a 72-pixel key picture. Prints the
// milliseconds it took and what came of it, then ends at once.
int decode(const char* path) {
    vestrel::render::PictureCache cache;
    const auto fit = [](uint32_t w, uint32_t h) {
        const double scale = std::min(double(kTarget) / w, double(kTarget) / h);
        return std::pair(std::max(1u, uint32_t(std::lround(w * scale))), std::max(1u, uint32_t(std::lround(h * scale))));
    };
    const auto start = std::chrono::steady_clock::now();
    auto picture = cache.fitted(path, fit);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string outcome = picture ? fmt::format("gelesen {} × {}", (*picture)->width, (*picture)->height)
                                        : "abgewiesen: " + picture.error().display();
    std::fputs(fmt::format("{:.3f} {}", ms, outcome).c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

struct Decoded {
    double ms = 0;
    double mb = 0;
    double cpu_ms = 0;  // of the whole process
    std::string outcome;
};

// One child decoding one file.
std::optional<Decoded> measure_decode(const char* self, const fs::path& file) {
    const auto run = vestrel::bench::run_peer_with_use({self, "decode", file.string()});
    if (!run) return std::nullopt;
    const size_t space = run->output.find(' ');
    if (space == std::string::npos) return std::nullopt;
    Decoded d;
    d.ms = std::stod(run->output.substr(0, space));
    d.outcome = run->output.substr(space + 1);
    d.mb = vestrel::bench::peak_rss_mb(run->use);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    d.cpu_ms = ms(run->use.ru_utime) + ms(run->use.ru_stime);
    return d;
}

// The six keys with the picture on key 1, under its label, and on key 2
// alone, drawn larger there: two sizes of one picture.
std::string on_two_keys(const std::string& picture) {
    std::string config = vestrel::bench::six_keys_with_picture(picture);
    const std::string key = "[keys.2]\nlabel = \"Safari\"\n";
    config.replace(config.find(key), key.size(), fmt::format("[keys.2]\nicon = \"{}\"\n", picture));
    return config;
}

// Start to six keys with this configuration, in ms; none when the program
// did not start or they never came.
std::optional<double> six_keys_ms(const std::string& sim, const std::string& config) {
    TempFolder dir("vestrel-picture-bench");
    dir.write("config.toml", config);
    dir.write("scenario.txt", "device akp03e\n");
    const auto run = vestrel::bench::start_sim_run(sim, dir);
    if (!run) return std::nullopt;
    const auto took = vestrel::bench::wait_six_keys(dir, *run, kSimLimit);
    vestrel::bench::stop_sim_run(*run);
    if (!took) return std::nullopt;
    return double(took->count()) / 1000.0;
}

// `run` with this configuration ended by SIGTERM 300 ms after its start,
// while key 1's picture is still being decoded where it costs: from the
// signal to the end, in ms.
std::optional<double> quit_ms(const std::string& sim, const std::string& config) {
    TempFolder dir("vestrel-picture-bench");
    dir.write("config.toml", config);
    dir.write("scenario.txt", "device akp03e\n");
    const auto run = vestrel::bench::start_sim_run(sim, dir);
    if (!run) return std::nullopt;
    std::this_thread::sleep_until(run->started + std::chrono::milliseconds(300));
    const auto signalled = std::chrono::steady_clock::now();
    if (!vestrel::bench::stop_sim_run(*run)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled).count();
}

// Pixels of the valid pictures: a gradient with detail, and alpha.
uint8_t channel(uint32_t x, uint32_t y, int c) {
    switch (c) {
        case 0: return uint8_t(x * 255 / 6999);
        case 1: return uint8_t(y * 255 / 6999);
        case 2: return uint8_t((x ^ y) & 0xFF);
        default: return uint8_t(255 - ((x + y) & 0x3F));
    }
}

// Little-endian values into a header.
void le(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Writes a header and then the rows, one at a time: the benchmark's own
// memory stays small, so that the children it starts do not inherit a peak.
void write_rows(const fs::path& path, const Bytes& header, uint32_t h, size_t row_bytes,
                const std::function<void(uint32_t, uint8_t*)>& row) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    Bytes line(row_bytes);
    for (uint32_t y = 0; y < h; ++y) {
        row(y, line.data());
        out.write(reinterpret_cast<const char*>(line.data()), std::streamsize(line.size()));
    }
}

// A 32-bit BMP (BITMAPV4HEADER with an alpha mask), rows from the bottom.
uint64_t write_big_bmp(const fs::path& path, uint32_t w, uint32_t h) {
    Bytes b;
    const uint32_t data = w * h * 4;
    b.insert(b.end(), {'B', 'M'});
    le(b, 14 + 108 + data, 4), le(b, 0, 4), le(b, 14 + 108, 4);
    for (uint32_t v : {108u, w, h}) le(b, v, 4);
    le(b, 1, 2), le(b, 32, 2);
    for (uint32_t v : {3u, data, 2835u, 2835u, 0u, 0u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, 0x73524742u}) {
        le(b, v, 4);
    }
    b.resize(14 + 108, 0);
    write_rows(path, b, h, size_t(w) * 4, [&](uint32_t row, uint8_t* p) {
        const uint32_t y = h - 1 - row;
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            p[0] = channel(x, y, 2), p[1] = channel(x, y, 1), p[2] = channel(x, y, 0), p[3] = channel(x, y, 3);
        }
    });
    return b.size() + uint64_t(data);
}

// An uncompressed RGB TIFF in strips of 16 rows.
uint64_t write_big_tiff(const fs::path& path, uint32_t w, uint32_t h) {
    Bytes b = {'I', 'I', 0x2A, 0};
    const uint32_t rows = 16, strips = (h + rows - 1) / rows, row_bytes = w * 3;
    const uint32_t ifd = 8, entries = 10, after = ifd + 2 + entries * 12 + 4;
    const uint32_t bits_at = after, offsets_at = bits_at + 6, counts_at = offsets_at + strips * 4;
    const uint32_t data_at = counts_at + strips * 4;
    le(b, ifd, 4);
    le(b, entries, 2);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        le(b, tag, 2), le(b, type, 2), le(b, count, 4);
        le(b, value, type == 3 && count == 1 ? 2 : 4);
        if (type == 3 && count == 1) le(b, 0, 2);
    };
    entry(256, 4, 1, w), entry(257, 4, 1, h), entry(258, 3, 3, bits_at), entry(259, 3, 1, 1), entry(262, 3, 1, 2);
    entry(273, 4, strips, offsets_at), entry(277, 3, 1, 3), entry(278, 4, 1, rows), entry(279, 4, strips, counts_at);
    entry(284, 3, 1, 1);
    le(b, 0, 4);
    le(b, 8, 2), le(b, 8, 2), le(b, 8, 2);
    for (uint32_t s = 0; s < strips; ++s) le(b, data_at + s * rows * row_bytes, 4);
    for (uint32_t s = 0; s < strips; ++s) le(b, std::min(rows, h - s * rows) * row_bytes, 4);
    write_rows(path, b, h, row_bytes, [&](uint32_t y, uint8_t* p) {
        for (uint32_t x = 0; x < w; ++x, p += 3) p[0] = channel(x, y, 0), p[1] = channel(x, y, 1), p[2] = channel(x, y, 2);
    });
    return b.size() + uint64_t(row_bytes) * h;
}

// A progressive RGB JPEG of w × h of those pixels (libjpeg's usual ten
// scans, quality 90), written a row at a time; ends the process.
int write_progressive_jpeg(const char* path, uint32_t w, uint32_t h) {
    FILE* out = std::fopen(path, "wb");
    if (!out) return 1;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes line(size_t(w) * 3);
    while (cinfo.next_scanline < h) {
        const uint32_t y = cinfo.next_scanline;
        for (uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) line[size_t(x) * 3 + c] = channel(x, y, c);
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
    std::_Exit(0);
}

// Writes a 7071 × 7071 noise JPEG: progressive at quality 90 with its
// colours subsampled (the largest whose coefficients libjpeg holds), in one
// scan at quality 100 without; ends the process.
int write_noise_jpeg(const std::string& coding, const std::string& scans, const char* path) {
    const bool progressive = scans == "progressive";
    vestrel::sim::write_file(path, vestrel::sim::noise_jpeg(7071, 7071, coding == "arithmetic", progressive,
                                                           progressive ? 90 : 100, progressive));
    std::_Exit(0);
}

struct Fixture {
    std::string name;
    fs::path path;
};

// The PNG decoder's speed on a 12-megapixel photo (a PNG of 4000 × 3000
// RGB pixels, libpng's default compression): decoded whole and for a key,
// the best of five each, in ms.
std::pair<double, double> png_speed() {
    const Bytes png = vestrel::sim::png_file(vestrel::sim::photo_picture(4000, 3000), false);
    const auto best = [&](const std::function<bool()>& decode) {
        double least = 1e12;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!decode()) return -1.0;
            least = std::min(least, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return least;
    };
    namespace im = sorvalix::images;
    const double whole = best([&] { return im::decode_image(png, im::ImageFormat::Png).ok(); });
    const double key = best([&] {
        return im::decode_image_for(png, im::ImageFormat::Png, [](uint32_t, uint32_t) { return std::pair(72u, 54u); })
            .ok();
    });
    return {whole, key};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "decode") return decode(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "progressive-jpeg") return write_progressive_jpeg(argv[2], 7000, 7000);
    if (argc == 5 && std::string(argv[1]) == "noise-jpeg") return write_noise_jpeg(argv[2], argv[3], argv[4]);
    const std::string sim = argc == 2 ? argv[1] : VESTREL_SIM_BIN;

    TempFolder folder("vestrel-picture-bench-files");
    std::vector<Fixture> fixtures;
    const auto made = [&](const std::string& name, const std::string& file, const Bytes& bytes) {
        fixtures.push_back({fmt::format("{} ({} bytes)", name, bytes.size()), folder.path / file});
        vestrel::sim::write_file(fixtures.back().path, bytes);
    };
    for (const char* file : vestrel::sim::kShortPictureFiles) {
        const fs::path path = fs::path(VESTREL_TEST_PICTURES) / file;
        fixtures.push_back({fmt::format("{} ({} bytes)", file, fs::file_size(path)), path});
    }
    made("progressive JPEG declaring 7000 × 7000 with 10,000 scans", "scans.jpg",
         vestrel::sim::many_scan_jpeg(7000, 7000, 10'000));
    made("PNG of 16 × 16 whose data inflate to 1.98 GB", "bomb.png", vestrel::sim::png_bomb(1'980'000'000, false));
    made("valid 7000 × 7000 RGBA PNG", "big.png", vestrel::sim::big_rgba_png(7000, 7000));
    const auto streamed = [&](const std::string& name, const std::string& file,
                              uint64_t (*write)(const fs::path&, uint32_t, uint32_t)) {
        const fs::path path = folder.path / file;
        fixtures.push_back({fmt::format("{} ({} bytes)", name, write(path, 7000, 7000)), path});
    };
    streamed("valid 7000 × 7000 32-bit BMP", "big.bmp", write_big_bmp);
    streamed("valid 7000 × 7000 RGB TIFF, uncompressed", "big.tif", write_big_tiff);
    {
        const fs::path path = folder.path / "progressive.jpg";
        if (!vestrel::bench::run_peer_with_use({argv[0], "progressive-jpeg", path.string()}) || !fs::exists(path)) {
            fmt::print("the progressive JPEG could not be written\n");
            return 1;
        }
        fixtures.push_back(
            {fmt::format("valid 7000 × 7000 progressive JPEG ({} bytes)", fs::file_size(path)), path});
    }
    made("valid PNG of 1 × 50,000,000 pixels", "long.png", vestrel::sim::long_png(1, 50'000'000));
    made("valid PNG of 65,535 × 762 pixels", "wide.png", vestrel::sim::long_png(65'535, 762));
    made("TIFF of 16 × 65535 in 4096 tiles of 2,796,176 × 16 sharing one deflate stream", "tiles.tif",
         vestrel::sim::tiff_tile_bomb(2'796'176));
    made("16-bit RGBA TIFF of 7071 × 7071 whose strips share one deflate stream of zeros", "bomb16.tif",
         vestrel::sim::tiff_deflate_bomb(7071, 7071, 4));
    made("16-bit RGBA PNG of 7071 × 7071 zeros", "bomb16.png", vestrel::sim::png16_bomb(7071, 7071, false));
    // The costliest within the bound on decompressed data.
    made("16-bit RGBA TIFF of 5792 × 5792 whose strips share one deflate stream of zeros", "within16.tif",
         vestrel::sim::tiff_deflate_bomb(5792, 5792, 4));
    made("16-bit RGBA PNG of 5792 × 5792 zeros", "within16.png", vestrel::sim::png16_bomb(5792, 5792, false));
    for (const auto& [coding, scans] : {std::pair("arithmetic", "progressive"), std::pair("arithmetic", "one-scan"),
                                        std::pair("huffman", "progressive"), std::pair("huffman", "one-scan")}) {
        const fs::path path = folder.path / fmt::format("noise-{}-{}.jpg", coding, scans);
        if (!vestrel::bench::run_peer_with_use({argv[0], "noise-jpeg", coding, scans, path.string()}) ||
            !fs::exists(path)) {
            fmt::print("the noise JPEG could not be written\n");
            return 1;
        }
        fixtures.push_back({fmt::format("7071 × 7071 noise JPEG, {} coding, {} ({} bytes)", coding, scans,
                                        fs::file_size(path)),
                            path});
    }

    fmt::print("Each file decoded for a key picture of at most {0} × {0} pixels in a process of its own ({1} runs, "
               "the worst), and `run` started with it on key 1, and on keys 1 and 2.\n",
               kTarget, kDecodeRuns);
    const auto plain = six_keys_ms(sim, vestrel::bench::six_keys_with_picture(""));
    if (!plain) {
        fmt::print("{}: start to six keys failed\n", sim);
        return 1;
    }
    vestrel::bench::print_figure("start to six keys without a picture", *plain, "ms");
    double worst_ms = 0, worst_mb = 0, worst_delay = 0, worst_cpu = 0, worst_quit = 0;
    std::string worst_ms_name, worst_mb_name, worst_delay_name, worst_quit_name;
    for (const Fixture& f : fixtures) {
        Decoded worst;
        for (int i = 0; i < kDecodeRuns; ++i) {
            const auto d = measure_decode(argv[0], f.path);
            if (!d) {
                fmt::print("{}: the decoding process failed\n", f.name);
                return 1;
            }
            worst.ms = std::max(worst.ms, d->ms);
            worst.mb = std::max(worst.mb, d->mb);
            worst.cpu_ms = std::max(worst.cpu_ms, d->cpu_ms);
            worst.outcome = d->outcome;
        }
        const auto with = six_keys_ms(sim, vestrel::bench::six_keys_with_picture(f.path.string()));
        const auto with_two = six_keys_ms(sim, on_two_keys(f.path.string()));
        const auto quit = quit_ms(sim, vestrel::bench::six_keys_with_picture(f.path.string()));
        if (!with || !with_two || !quit) {
            fmt::print("{}: start to six keys failed (not started, or no six key images within {} s)\n", f.name,
                       kSimLimit.count());
            return 1;
        }
        fmt::print("\n{}: {}\n", f.name, worst.outcome);
        vestrel::bench::print_figure("  decoding", worst.ms, "ms");
        vestrel::bench::print_figure("  peak rss of the decoding process", worst.mb, "MB");
        // The work done, which other work on the machine does not stretch.
        vestrel::bench::print_figure("  processor time of the decoding process", worst.cpu_ms, "ms");
        vestrel::bench::print_figure("  start to six keys with it on key 1", *with, "ms");
        vestrel::bench::print_figure("  start to six keys with it on key 1 and, larger, on key 2", *with_two, "ms");
        vestrel::bench::print_figure("  SIGTERM 300 ms after the start to the end of run", *quit, "ms");
        if (*quit > worst_quit) worst_quit = *quit, worst_quit_name = f.name;
        if (worst.ms > worst_ms) worst_ms = worst.ms, worst_ms_name = f.name;
        worst_cpu = std::max(worst_cpu, worst.cpu_ms);
        if (worst.mb > worst_mb) worst_mb = worst.mb, worst_mb_name = f.name;
        const double delay = std::max(*with, *with_two) - *plain;
        if (delay > worst_delay) worst_delay = delay, worst_delay_name = f.name;
    }
    // Measured in this process, after the children: its peak would be theirs
    // (a child started by posix_spawn inherits it).
    const auto [png_whole, png_key] = png_speed();
    fmt::print("\n");
    vestrel::bench::print_figure("PNG speed: a 4000 × 3000 photo decoded whole (best of 5)", png_whole, "ms");
    vestrel::bench::print_figure("PNG speed: the same decoded for a 72 × 54 key picture (best of 5)", png_key, "ms");
    fmt::print("\nThe worst files: time {}; memory {}; delay {}; quit {}\n", worst_ms_name, worst_mb_name,
               worst_delay_name, worst_quit_name);
    using vestrel::bench::Bound;
    bool met = vestrel::bench::print_goal("longest decoding of a picture file", worst_ms, "ms", Bound::Under, kGoalMs);
    met = vestrel::bench::print_goal("largest peak rss decoding a picture file", worst_mb, "MB", Bound::Under, kGoalMb) &&
          met;
    met = vestrel::bench::print_goal("longest delay of the six keys by a picture", worst_delay, "ms",
                                     Bound::Under, kGoalMs) &&
          met;
    met = vestrel::bench::print_goal("longest end of run after SIGTERM", worst_quit, "ms", Bound::Under, kGoalMs) &&
          met;
    vestrel::bench::print_figure("most processor time of a decoding process", worst_cpu, "ms");
    fmt::print("{}\n", met ? "all goals met" : "NOT all goals met");
    return 0;
}
