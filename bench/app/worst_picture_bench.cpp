// The worst picture file of each coding, decoded for a 72-pixel key picture
// in a child process of its own, from the file a part at a time as the
// program reads it: the processor time of the decoding (user and system,
// taken by the child) and the child's peak resident memory (ru_maxrss from
// wait4), and what came of it. Each file is made by a child of its own too,
// so that the measuring process stays small. Goal for each: decoded or
// refused within 1 s of processor time and under 300 MB.
//
// The files (made here, with the tests' makers):
// - a JPEG-compressed TIFF of 442 strips of 2048 × 16 grey pixels, all
//   pointing at one stream of 99 arithmetic-coded scans;
// - the same with one dense arithmetic-coded scan, and with 99 Huffman-coded
//   scans;
// - an arithmetic-coded progressive grey JPEG of 6144 × 6144 whose blocks
//   are all one dense wave (1.8 MB, within the bound on such data);
// - a TIFF of 1 × 65535 with 256 samples stored apart, a strip per row and
//   sample (16.8 million strips);
// - a PNG of 256 MB of empty unknown ancillary chunks (22 million);
// - a 4000 × 4000 PNG whose compressed data come one byte to a chunk.
//
// Figures on the development machine (8 cores, other builds running, the
// two runs side by side; from run to run they vary by a third), processor
// time and peak memory of the decoding, before the work budget / with it:
//   JPEG-TIFF, 99 arithmetic scans    2276 ms read        /  451 ms refused
//   JPEG-TIFF, dense arithmetic scan  1975 ms read        /  693 ms refused
//   JPEG-TIFF, 99 Huffman scans        599 ms read        /  344 ms refused
//   arithmetic progressive JPEG       1153 ms read        / 1408 ms read
//                                     (a valid picture within every bound,
//                                     14.7 million units: 746 and 1049 ms
//                                     in a quieter run)
//   TIFF, a strip per row and sample  2900 ms, 325 MB read / 166 ms, 21 MB
//                                     refused
//   PNG, empty unknown chunks         1927 ms read        /  415 ms refused
//   PNG, a byte to an IDAT chunk       656 ms read        /  331 ms refused
// The rest stayed under 80 MB both times. The costliest valid pictures of
// 50 million pixels decode with the budget: a progressive JPEG in 1.2 s, a
// deflated TIFF in 0.74 s, a JPEG-compressed TIFF in 0.42 s.
//
//   worst_picture_bench               measures every file
//   worst_picture_bench make INDEX FILE
//                                     (internal) writes file INDEX
//   worst_picture_bench decode FORMAT FILE
//                                     (internal) the measured decoding
#include "common/peer.hpp"
#include "picture_files.hpp"

#include <sorvalix/images.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

const std::vector<WorstFile>& worst_files() {
    static const std::vector<WorstFile> files = {
        {"JPEG-TIFF, 442 strips at one stream of 99 arithmetic scans", "tiff",
         [] { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 99, true); }},
        {"JPEG-TIFF, 442 strips at one dense arithmetic scan", "tiff",
         [] { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 1, true); }},
        {"JPEG-TIFF, 442 strips at one stream of 99 Huffman scans", "tiff",
         [] { return vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 442, 99, false); }},
        {"arithmetic progressive JPEG, 6144 × 6144 of one dense block", "jpeg",
         [] { return vestrel::sim::repeated_block_jpeg(6144, 6144); }},
        {"TIFF 1 × 65535, 256 samples apart, a strip per row and sample", "tiff",
         [] { return vestrel::sim::tiff_strip_per_sample(65535, 256); }},
        {"PNG, 256 MB of empty unknown ancillary chunks", "png",
         [] { return vestrel::sim::png_unknown_chunks(uint64_t(256) << 20, 0); }},
        {"PNG 4000 × 4000, one byte to an IDAT chunk", "png",
         [] { return vestrel::sim::png_one_byte_chunks(4000, 4000); }},
    };
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "decode") return decode(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "make") {
        const Bytes bytes = worst_files().at(size_t(std::atoi(argv[2]))).make();
        vestrel::sim::write_file(argv[3], bytes);
        std::printf("%zu", bytes.size());
        return 0;
    }
    char folder_name[] = "/tmp/vestrel-worst-XXXXXX";
    if (!::mkdtemp(folder_name)) return 1;
    const fs::path folder(folder_name);
    bool met = true;
    for (size_t i = 0; i < worst_files().size(); ++i) {
        const WorstFile& file = worst_files()[i];
        const fs::path path = folder / "picture";
        const auto made = vestrel::bench::run_peer({argv[0], "make", std::to_string(i), path.string()});
        if (!made) {
            std::printf("%s: could not be made\n", file.name);
            met = false;
            continue;
        }
        std::printf("%s (%.1f KB)\n", file.name, std::atof(made->c_str()) / 1024);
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
