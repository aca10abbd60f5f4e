// Picture files crafted to cost their decoder, one or more of each coding
// and shape, and valid ones among the costliest of each coding within the
// size bounds, each decoded for a 72-pixel key picture in a child process
// of its own, from the file a part at a time as the program reads it (with
// the program's work and processor-time budgets): the processor time of the
// decoding (user and system, taken by the child), the child's peak
// resident memory (ru_maxrss from wait4), and what came of it. Each file is
// made by a child of its own too (the valid ones by the reference tools:
// cjpeg, tiffcp, Pillow), so that the measuring process stays small. Goals:
// a crafted file refused or read within 1 s of processor time, a valid one
// read within 2 s, each under 300 MB. A name may be given to measure only
// the files whose names hold it.
//
// Figures on the development machine (8 cores, other builds running; from
// run to run they vary by a fifth), processor time of the decoding, before
// this round's bounds / with them (refused, but where "read"):
//   JPEG-TIFF, 442 strips at one stream     344 / 2 ms (at one blob)
//     of 99 arithmetic scans
//     … of one dense arithmetic scan        651 / 1 ms
//     … of 99 Huffman scans                 267 / 1 ms
//   arithmetic progressive JPEG 6144²       768 / 652 ms, both read (valid)
//   TIFF 1 × 65535, 256 samples apart        82 / 78 ms
//   PNG, 256 MB of empty chunks             229 / 357 ms
//   PNG 4000², a byte to an IDAT chunk      342 / 373 ms
//   TIFF, JBIG strip of 4294967280²         killed by SIGABRT / 0.4 ms
//   TIFF, JBIG strip of 50000²              90 ms read / 0.4 ms
//   TIFF 1 × 65535, strips at one MiB of    44.8–57.3 s / 7 ms
//     PackBits no-ops
//     … of LZW clear codes                  27.5–39.6 s / 7 ms
//     … uncompressed                        2.2 s / 15 ms, both read (a
//                                           byte of each strip read now)
//   TIFF 1 × 1024, at one MiB of empty      28.2 s / 1 ms
//     deflate blocks
//   TIFF 1 × 64, at one MiB of old-order    45.5 s / 1 ms
//     LZW clear codes
//   TIFF 1 × 64, each its own MiB of        1.7 s / 1.8 s
//     empty deflate blocks (64 MB)          (beyond 4 s, the processor
//                                           time ends a larger one)
//     … of old-order LZW clear codes        34.3 s / 0.8 ms
//   TIFF 1 × 256, each its own MiB of       184 / 188 ms
//     PackBits no-ops (256 MB)
//   JPEG-TIFF, 442 strips, each its own     325, 484, 244 / 319, 474, 267 ms
//     stream (the three above)              (by the work budget)
//   TIFF 1000 × 2 in 1 × 1 tiles at one     55.1 s read / 1 ms
//     MiB of empty deflate blocks
//   TIFF 1000 × 1016 in 1 × 1 tiles at one  over 12 min (stopped) / 67 ms
//     MiB of PackBits no-ops
//   TIFF 8 × 8, 3000 unknown tags of one    9.1 s, 3109 MB read / 0.5 ms
//     MiB at one blob
// and the valid ones (50 million pixels but where said; grainy: a photo
// with grain, the most detail a coder meets in a photo):
//   JPEG-TIFF in RGB, quality 100 (87 MB)   refused / 0.93 s
//     … quality 95 (49 MB)                  refused / 0.70 s
//     … grainy, quality 100 (105 MB)        refused / 1.24 s
//   progressive JPEG 3000², grainy,         refused (10 MB) / 0.73 s
//     quality 100, colours whole (13 MB)
//   progressive JPEG, quality 85, colours   1.36 / 1.21 s, 199 MB
//     halved across (8 MB)
//   progressive JPEG 33 MP, grainy,         refused / 2.34 s, 196 MB
//     quality 100, colours whole (54 MB)
//   progressive JPEG, grainy, quality 100,  refused / 2.57 s, 199 MB
//     colours halved across (54 MB)
//   JPEG, grainy, quality 100 (94 MB)       0.71 / 0.70 s
//   PNG, grainy (96 MB)                     0.69 s
//   TIFF deflate, LZW, PackBits, deflate    0.77, 0.64, 0.06, 0.54 /
//     in tiles (98 to 148 MB)               0.65, 0.64, 0.07, 0.55 s
//   TIFF uncompressed (146 MB)              0.05 s
//   TIFF CCITT group 4, group 3, modified   0.59, 0.30, 0.25 s
//     Huffman, random bits (12 MB)
//   BMP (146 MB)                            0.07 s
// The progressive ones miss the 2 s goal: libjpeg keeps and walks every
// coefficient of every scan, and for the full-colour photo that is what
// its 200 MB hold. Apart from them every file stayed under 80 MB.
//
//   worst_picture_bench               measures every file
//   worst_picture_bench make INDEX FILE
//                                     (internal) writes file INDEX
//   worst_picture_bench decode FORMAT FILE
//                                     (internal) the measured decoding
#include "common/peer.hpp"
#include "picture_files.hpp"
#include "test_pictures.hpp"

#include <sorvalix/images.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr double kValidGoalMs = 2000.0;
constexpr double kGoalMb = 300.0;
constexpr uint32_t kTarget = 72;

double cpu_ms() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return (double(use.ru_utime.tv_sec) + double(use.ru_stime.tv_sec)) * 1e3 +
           (double(use.ru_utime.tv_usec) + double(use.ru_stime.tv_usec)) / 1e3;
}

// A file read a part at a time.
class FileData final : public im::PictureData {
public:
    explicit FileData(const char* path) : fd_(::open(path, O_RDONLY)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = uint64_t(st.st_size);
    }
    ~FileData() override {
        if (fd_ >= 0) ::close(fd_);
    }
    uint64_t size() const override { return size_; }
    im::ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), off_t(offset));
        if (n < 0) return sorvalix::ImageCodecError{sorvalix::ImageCodecError::Kind::Io, "pread failed"};
        return size_t(n);
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

// The measured side: decodes the file for a key picture and prints "ms
// outcome".
int decode(const std::string& format_name, const char* path) {
    FileData data(path);
    const im::ImageFormat format = format_name == "png"    ? im::ImageFormat::Png
                                   : format_name == "jpeg" ? im::ImageFormat::Jpeg
                                   : format_name == "bmp"  ? im::ImageFormat::Bmp
                                                           : im::ImageFormat::Tiff;
    const double start = cpu_ms();
    const auto decoded = im::decode_image_for(data, format, [](uint32_t w, uint32_t h) {
        const double scale = std::min(double(kTarget) / w, double(kTarget) / h);
        return std::pair(std::max(1u, uint32_t(w * scale)), std::max(1u, uint32_t(h * scale)));
    }, im::default_work_budget, im::default_cpu_budget);
    const double ms = cpu_ms() - start;
    const std::string outcome = decoded ? fmt::format("gelesen {} × {}", decoded->full_width, decoded->full_height)
                                        : "abgewiesen: " + decoded.error().display();
    std::fputs(fmt::format("{:.1f} {}", ms, outcome).c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

// One picture file of the bench: crafted to cost its decoder (refused or
// read, within the goal), or a valid one among the costliest of its coding
// (read, within the goal); made into the file at `path` (a scratch folder
// beside it is the maker's).
struct BenchFile {
    const char* name;
    const char* format;
    bool valid;
    std::function<Bytes(const fs::path& path)> make;
};

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a reference tool writes: `command` is run through the shell with {in}
// the photo (grainy as asked: grainy_photo_picture) as a binary PPM, or as an uncompressed TIFF
// where `tiff_in` (what tiffcp takes), and {out} the file it is to write.
Bytes photo_by_tool(const fs::path& path, uint32_t width, uint32_t height, int grain, const std::string& command,
                    bool tiff_in = false) {
    const fs::path in = path.string() + (tiff_in ? ".in.tif" : ".ppm");
    {
        const im::Image photo = vestrel::sim::grainy_photo_picture(width, height, grain);
        if (tiff_in) {
            vestrel::sim::write_file(in, vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.rows_per_strip = 64}));
        } else {
            std::ofstream out(in, std::ios::binary);
            out << "P6\n" << width << ' ' << height << "\n255\n";
            out.write(reinterpret_cast<const char*>(photo.pixels.data()), std::streamsize(photo.pixels.size()));
        }
    }
    std::string line = command;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{in}", in.string()}, {"{out}", path.string()}}) {
        for (size_t at; (at = line.find(key)) != std::string::npos;) line.replace(at, key.size(), value);
    }
    const int rc = std::system(line.c_str());
    fs::remove(in);
    if (rc != 0) return {};
    return read_bytes(path);
}

// A picture of width × height random bits written by Pillow in a 1-bit
// TIFF compression ('group4', 'group3', 'tiff_ccitt'): the most runs a row
// can have.
Bytes random_bits_by_pillow(const fs::path& path, uint32_t width, uint32_t height, const std::string& compression) {
    const std::string line = fmt::format(
        "/usr/bin/python3 -c \"import os; from PIL import Image; "
        "Image.frombytes('1', ({0}, {1}), os.urandom(({0} + 7) // 8 * {1})).save('{2}', 'TIFF', compression='{3}')\"",
        width, height, path.string(), compression);
    if (std::system(line.c_str()) != 0) return {};
    return read_bytes(path);
}

using vestrel::sim::SharedBlob;
constexpr size_t kMiB = size_t(1) << 20;

const std::vector<BenchFile>& bench_files() {
    static const std::vector<BenchFile> files = {
        {"JPEG-TIFF, 442 strips at one stream of 99 arithmetic scans", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 99, true); }},
        {"JPEG-TIFF, 442 strips at one dense arithmetic scan", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 1, true); }},
        {"JPEG-TIFF, 442 strips at one stream of 99 Huffman scans", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 99, false); }},
        {"arithmetic progressive JPEG, 6144 × 6144 of one dense block", "jpeg", false,
         [](const fs::path&) { return vestrel::sim::repeated_block_jpeg(6144, 6144); }},
        {"TIFF 1 × 65535, 256 samples apart, a strip per row and sample", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_strip_per_sample(65535, 256); }},
        {"PNG, 256 MB of empty unknown ancillary chunks", "png", false,
         [](const fs::path&) { return vestrel::sim::png_unknown_chunks(uint64_t(256) << 20, 0); }},
        {"PNG 4000 × 4000, one byte to an IDAT chunk", "png", false,
         [](const fs::path&) { return vestrel::sim::png_one_byte_chunks(4000, 4000); }},
        {"TIFF 8 × 8 YCbCr, one JBIG strip declaring 4294967280 × 4294967280", "tiff", false,
         [](const fs::path&) {
             return vestrel::sim::tiff_compressed_with(34661, 6, 8, vestrel::sim::jbig_stream(4294967280u, 4294967280u));
         }},
        {"TIFF 8 × 8 YCbCr, one JBIG strip declaring 50000 × 50000", "tiff", false,
         [](const fs::path&) {
             return vestrel::sim::tiff_compressed_with(34661, 6, 8, vestrel::sim::jbig_stream(50000, 50000));
         }},
        {"TIFF 1 × 65535 grey, a strip per row at one MiB of PackBits no-ops", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_strips_at_one_blob(65535, SharedBlob::PackBitsNoOps, kMiB); }},
        {"TIFF 1 × 65535 grey, a strip per row at one MiB of LZW clear codes", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_strips_at_one_blob(65535, SharedBlob::LzwClearCodes, kMiB); }},
        {"TIFF 1 × 65535 grey, a strip per row at one uncompressed MiB", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_strips_at_one_blob(65535, SharedBlob::Uncompressed, kMiB); }},
        {"TIFF 1 × 1024 grey, a strip per row at one MiB of empty deflate blocks", "tiff", false,
         [](const fs::path&) {
             return vestrel::sim::tiff_strips_at_one_blob(1024, SharedBlob::EmptyDeflateBlocks, kMiB);
         }},
        {"TIFF 1 × 64 grey, a strip per row at one MiB of old-order LZW clear codes", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::OldLzwClearCodes, kMiB); }},
        {"TIFF 1 × 64 grey, a strip per row, each its own MiB of empty deflate blocks", "tiff", false,
         [](const fs::path&) {
             return vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::EmptyDeflateBlocks, kMiB, true);
         }},
        {"TIFF 1 × 64 grey, a strip per row, each its own MiB of old-order LZW clear codes", "tiff", false,
         [](const fs::path&) {
             return vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::OldLzwClearCodes, kMiB, true);
         }},
        {"TIFF 1 × 256 grey, a strip per row, each its own MiB of PackBits no-ops", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_strips_at_one_blob(256, SharedBlob::PackBitsNoOps, kMiB, true); }},
        {"JPEG-TIFF, 442 strips, each its own stream of 99 arithmetic scans", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 99, true, true); }},
        {"JPEG-TIFF, 442 strips, each its own dense arithmetic scan", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 1, true, true); }},
        {"JPEG-TIFF, 442 strips, each its own stream of 99 Huffman scans", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 99, false, true); }},
        {"TIFF 1000 × 2 grey in 1 × 1 tiles at one MiB of empty deflate blocks", "tiff", false,
         [](const fs::path&) {
             return vestrel::sim::tiff_tiles_at_one_blob(1000, 2, 1, SharedBlob::EmptyDeflateBlocks, kMiB);
         }},
        {"TIFF 1000 × 1016 grey in 1 × 1 tiles at one MiB of PackBits no-ops", "tiff", false,
         [](const fs::path&) {
             return vestrel::sim::tiff_tiles_at_one_blob(1000, 1016, 1, SharedBlob::PackBitsNoOps, kMiB);
         }},
        {"TIFF 8 × 8 with 3000 unknown tags of one MiB each at one blob", "tiff", false,
         [](const fs::path&) { return vestrel::sim::tiff_large_unknown_tags(3000, uint32_t(kMiB)); }},
        {"valid: 50 MP photo, JPEG-TIFF in RGB at quality 100 (tiffcp -c jpeg:r:100 -r 16)", "tiff", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 0, "tiffcp -c jpeg:r:100 -r 16 {in} {out}", true);
         }},
        {"valid: 50 MP photo, JPEG-TIFF in RGB at quality 95", "tiff", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 0, "tiffcp -c jpeg:r:95 -r 16 {in} {out}", true);
         }},
        {"valid: 50 MP grainy photo, JPEG-TIFF in RGB at quality 100", "tiff", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 8, "tiffcp -c jpeg:r:100 -r 16 {in} {out}", true);
         }},
        {"valid: 3000 × 3000 grainy photo, progressive JPEG at quality 100, colours whole", "jpeg", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 3000, 3000, 4,
                                  "cjpeg -progressive -quality 100 -sample 1x1 -outfile {out} {in}");
         }},
        {"valid: 50 MP photo, progressive JPEG at quality 85, colours halved across", "jpeg", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 0,
                                  "cjpeg -progressive -quality 85 -sample 2x1 -outfile {out} {in}");
         }},
        {"valid: 33 MP grainy photo, progressive JPEG at quality 100, colours whole", "jpeg", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 6600, 5000, 8,
                                  "cjpeg -progressive -quality 100 -sample 1x1 -outfile {out} {in}");
         }},
        {"valid: 50 MP grainy photo, progressive JPEG at quality 100, colours halved across", "jpeg", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 8,
                                  "cjpeg -progressive -quality 100 -sample 2x1 -outfile {out} {in}");
         }},
        {"valid: 50 MP grainy photo, JPEG at quality 100, colours whole", "jpeg", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 8, "cjpeg -quality 100 -sample 1x1 -outfile {out} {in}");
         }},
        {"valid: 50 MP grainy photo, PNG", "png", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 8,
                                  "/usr/bin/python3 -c \"from PIL import Image; Image.open('{in}').save('{out}', 'PNG')\"");
         }},
        {"valid: 50 MP grainy photo, TIFF uncompressed", "tiff", true,
         [](const fs::path& path) { return photo_by_tool(path, 8660, 5773, 8, "tiffcp -c none {in} {out}", true); }},
        {"valid: 50 MP grainy photo, TIFF deflate with predictor", "tiff", true,
         [](const fs::path& path) { return photo_by_tool(path, 8660, 5773, 8, "tiffcp -c zip:2 {in} {out}", true); }},
        {"valid: 50 MP grainy photo, TIFF LZW", "tiff", true,
         [](const fs::path& path) { return photo_by_tool(path, 8660, 5773, 8, "tiffcp -c lzw {in} {out}", true); }},
        {"valid: 50 MP grainy photo, TIFF PackBits", "tiff", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 8, "tiffcp -c packbits {in} {out}", true);
         }},
        {"valid: 50 MP grainy photo, TIFF in tiles, deflate", "tiff", true,
         [](const fs::path& path) { return photo_by_tool(path, 8660, 5773, 8, "tiffcp -t -c zip {in} {out}", true); }},
        {"valid: 50 MP random bits, TIFF CCITT group 4", "tiff", true,
         [](const fs::path& path) { return random_bits_by_pillow(path, 8660, 5773, "group4"); }},
        {"valid: 50 MP random bits, TIFF CCITT group 3", "tiff", true,
         [](const fs::path& path) { return random_bits_by_pillow(path, 8660, 5773, "group3"); }},
        {"valid: 50 MP random bits, TIFF CCITT modified Huffman", "tiff", true,
         [](const fs::path& path) { return random_bits_by_pillow(path, 8660, 5773, "tiff_ccitt"); }},
        {"valid: 50 MP grainy photo, BMP", "bmp", true,
         [](const fs::path& path) {
             return photo_by_tool(path, 8660, 5773, 8,
                                  "/usr/bin/python3 -c \"from PIL import Image; Image.open('{in}').save('{out}', 'BMP')\"");
         }},
    };
    return files;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "decode") return decode(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "make") {
        const Bytes bytes = bench_files().at(size_t(std::atoi(argv[2]))).make(argv[3]);
        if (bytes.empty()) return 1;
        vestrel::sim::write_file(argv[3], bytes);
        std::printf("%zu", bytes.size());
        return 0;
    }
    const std::string only = argc == 2 ? argv[1] : "";
    char folder_name[] = "/tmp/vestrel-worst-XXXXXX";
    if (!::mkdtemp(folder_name)) return 1;
    const fs::path folder(folder_name);
    bool met = true;
    for (size_t i = 0; i < bench_files().size(); ++i) {
        const BenchFile& file = bench_files()[i];
        if (!only.empty() && std::string(file.name).find(only) == std::string::npos) continue;
        const fs::path path = folder / "picture";
        const auto made = vestrel::bench::run_peer({argv[0], "make", std::to_string(i), path.string()});
        if (!made) {
            std::printf("%s: could not be made\n", file.name);
            met = false;
            continue;
        }
        std::printf("%s (%.1f KB)\n", file.name, std::atof(made->c_str()) / 1024);
        std::fflush(stdout);
        const auto run = vestrel::bench::run_peer_with_use({argv[0], "decode", file.format, path.string()});
        fs::remove(path);
        if (!run) {
            std::printf("  the decoding process failed\n");
            met = false;
            continue;
        }
        const double ms = std::atof(run->output.c_str());
        const std::string outcome = run->output.substr(run->output.find(' ') + 1);
        std::printf("  %s\n", outcome.c_str());
        if (file.valid && outcome.rfind("gelesen", 0) != 0) {
            std::printf("  a valid picture was not read: goal missed\n");
            met = false;
        }
        met = vestrel::bench::print_goal("  processor time of the decoding", ms, "ms",
                                         vestrel::bench::Bound::Under, file.valid ? kValidGoalMs : kGoalMs) &&
              met;
        met = vestrel::bench::print_goal("  peak rss of the decoding process", vestrel::bench::peak_rss_mb(run->use),
                                         "MB", vestrel::bench::Bound::Under, kGoalMb) &&
              met;
        std::fflush(stdout);
    }
    fs::remove_all(folder);
    return met ? 0 : 1;
}
