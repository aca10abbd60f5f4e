// The worst picture file of each coding, decoded for a 72-pixel key picture
// in a child process of its own: the processor time of the decoding (user
// and system, taken by the child) and the child's peak resident memory
// (ru_maxrss from wait4), and what came of it. Goal for each: decoded or
// refused within 1 s of processor time and under 300 MB.
//
// The files (made here, with the tests' makers):
// - a JPEG-compressed TIFF of 442 strips of 256 × 16 grey pixels, all
//   pointing at one stream of 99 arithmetic-coded scans;
// - the same with one dense arithmetic-coded scan, and with 99 Huffman-coded
//   scans;
// - an arithmetic-coded progressive JPEG of 7071 × 7071 whose blocks are all
//   the same noise (dense blocks from next to no data);
// - a TIFF of 1 × 65535 with 256 samples stored apart, a strip per row and
//   sample (16.8 million strips);
// - a PNG of 256 MB of empty unknown ancillary chunks (22 million);
// - a 4000 × 4000 PNG whose compressed data come one byte to a chunk.
//
// Figures on the development machine (8 cores, not at rest), processor time
// of the decoding, before the work budget / with it (peak memory counts the
// parent's peak as well, as posix_spawn hands it on: up to 520 MB for the
// big files here, 6 MB for the small ones, both times):
//   JPEG-TIFF, 99 arithmetic scans   405 ms read  /  369 ms read
//   JPEG-TIFF, dense arithmetic scan 309 ms read  /  273 ms read
//   JPEG-TIFF, 99 Huffman scans       49 ms read  /   68 ms read
//   arithmetic progressive JPEG       16 ms / 28 ms, refused for its memory
//                                     both times (the file is 106 MB)
//   TIFF, a strip per row and sample 2155 ms read / 106 ms refused
//   PNG, empty unknown chunks        2106 ms read / 549 ms refused
//   PNG, a byte to an IDAT chunk      668 ms read  /  662 ms read
//
//   worst_picture_bench               measures every file
//   worst_picture_bench decode FORMAT FILE
//                                     (internal) the measured decoding
#include "common/peer.hpp"
#include "picture_files.hpp"

#include <sorvalix/images.hpp>

#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace im = sorvalix::images;
using vestrel::sim::Bytes;

constexpr double kGoalMs = 1000.0;
constexpr double kGoalMb = 300.0;
constexpr uint32_t kTarget = 72;

double cpu_ms() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return (double(use.ru_utime.tv_sec) + double(use.ru_stime.tv_sec)) * 1e3 +
           (double(use.ru_utime.tv_usec) + double(use.ru_stime.tv_usec)) / 1e3;
}

// The measured side: reads the file, decodes it for a key picture and
// prints "ms outcome".
int decode(const std::string& format_name, const char* path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), {});
    const im::ImageFormat format = format_name == "png"    ? im::ImageFormat::Png
                                   : format_name == "jpeg" ? im::ImageFormat::Jpeg
                                                           : im::ImageFormat::Tiff;
    const double start = cpu_ms();
    const auto decoded = im::decode_image_for(data, format, [](uint32_t w, uint32_t h) {
        const double scale = std::min(double(kTarget) / w, double(kTarget) / h);
        return std::pair(std::max(1u, uint32_t(w * scale)), std::max(1u, uint32_t(h * scale)));
    });
    const double ms = cpu_ms() - start;
    const std::string outcome = decoded ? fmt::format("gelesen {} × {}", decoded->full_width, decoded->full_height)
                                        : "abgewiesen: " + decoded.error().display();
    std::fputs(fmt::format("{:.1f} {}", ms, outcome).c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

struct WorstFile {
    const char* name;
    const char* format;
    std::function<Bytes()> make;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "decode") return decode(argv[2], argv[3]);
    const std::vector<WorstFile> files = {
        {"JPEG-TIFF, 442 strips at one stream of 99 arithmetic scans", "tiff",
         [] { return vestrel::sim::tiff_jpeg_strip_bomb(256, 16, 442, 99, true); }},
        {"JPEG-TIFF, 442 strips at one dense arithmetic scan", "tiff",
         [] { return vestrel::sim::tiff_jpeg_strip_bomb(256, 16, 442, 1, true); }},
        {"JPEG-TIFF, 442 strips at one stream of 99 Huffman scans", "tiff",
         [] { return vestrel::sim::tiff_jpeg_strip_bomb(256, 16, 442, 99, false); }},
        {"arithmetic progressive JPEG, 1300 × 1300 of one block", "jpeg",
         [] { return vestrel::sim::repeated_block_jpeg(1300, 1300); }},
        {"TIFF 1 × 65535, 256 samples apart, a strip per row and sample", "tiff",
         [] { return vestrel::sim::tiff_strip_per_sample(65535, 256); }},
        {"PNG, 256 MB of empty unknown ancillary chunks", "png",
         [] { return vestrel::sim::png_unknown_chunks(uint64_t(256) << 20, 0); }},
        {"PNG 4000 × 4000, one byte to an IDAT chunk", "png",
         [] { return vestrel::sim::png_one_byte_chunks(4000, 4000); }},
    };
    char folder_name[] = "/tmp/vestrel-worst-XXXXXX";
    if (!::mkdtemp(folder_name)) return 1;
    const fs::path folder(folder_name);
    bool met = true;
    for (const WorstFile& file : files) {
        const fs::path path = folder / "picture";
        {
            const Bytes bytes = file.make();
            vestrel::sim::write_file(path, bytes);
            std::printf("%s (%.1f KB)\n", file.name, double(bytes.size()) / 1024);
        }
        const auto run = vestrel::bench::run_peer_with_use({argv[0], "decode", file.format, path.string()});
        fs::remove(path);
        if (!run) {
            std::printf("  the decoding process failed\n");
            met = false;
            continue;
        }
        const double ms = std::atof(run->output.c_str());
        std::printf("  %s\n", run->output.substr(run->output.find(' ') + 1).c_str());
        met = vestrel::bench::print_goal("  processor time of the decoding", ms, "ms",
                                         vestrel::bench::Bound::Under, kGoalMs) &&
              met;
        met = vestrel::bench::print_goal("  peak rss of the decoding process", vestrel::bench::peak_rss_mb(run->use),
                                         "MB", vestrel::bench::Bound::Under, kGoalMb) &&
              met;
    }
    fs::remove_all(folder);
    return met ? 0 : 1;
}
