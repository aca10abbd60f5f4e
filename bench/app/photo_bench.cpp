// A photo on a key: `vestrel run` as a whole program (vestrel-sim with a
// simulated AKP03E) from starting the process to the sixth key image, with a
// 12-megapixel JPEG photo (4000 × 3000, made here) as key 1's picture and,
// in the same run and taking turns with it, the six keys without the photo.
// Prints the medians of both, the peak resident memory (ru_maxrss of each
// process over its whole life, from wait4; the largest of the runs) and the
// processor time of the runs. Goals: under 150 ms and under 40 MB with the
// photo.
//
//   photo_bench [VESTREL-SIM …]
//
// measures the given vestrel-sim programs (e.g. of a build of an older tree
// beside this one's), taking turns, instead of the one built beside it.
#include "common/peer.hpp"
#include "program_run.hpp"
#include "test_pictures.hpp"

#include <sorvalix/images.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vestrel::bench::TempFolder;

constexpr int kRuns = 15;
constexpr std::chrono::seconds kLimit{30};
constexpr double kGoalMs = 150.0;
constexpr double kGoalMb = 40.0;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Figures {
    std::vector<double> ms, mb, cpu_ms;
};

// One start to six keys; false when the program did not start or they
// never came.
bool measure(const std::string& sim, const std::string& config, Figures& into) {
    TempFolder dir("vestrel-photo-bench");
    dir.write("config.toml", config);
    dir.write("scenario.txt", "device akp03e\n");
    const auto run = vestrel::bench::start_sim_run(sim, dir);
    if (!run) return false;
    const auto took = vestrel::bench::wait_six_keys(dir, *run, kLimit);
    const auto use = vestrel::bench::stop_sim_run(*run);
    if (!took || !use) return false;
    into.ms.push_back(double(took->count()) / 1000.0);
    into.mb.push_back(vestrel::bench::peak_rss_mb(*use));
    into.cpu_ms.push_back(double(use->ru_utime.tv_sec + use->ru_stime.tv_sec) * 1e3 +
                          double(use->ru_utime.tv_usec + use->ru_stime.tv_usec) / 1e3);
    return true;
}

// The figures of one program, and whether its goals were met.
bool report(const std::string& sim, const Figures& plain, const Figures& with_photo) {
    const double ms = median(with_photo.ms);
    const double mb = *std::max_element(with_photo.mb.begin(), with_photo.mb.end());
    fmt::print("\nprogram: {}\n", sim);
    const bool fast = vestrel::bench::print_goal("start to six keys with a 12-megapixel photo", ms, "ms",
                                                 vestrel::bench::Bound::Under, kGoalMs);
    vestrel::bench::print_figure("start to six keys without it", median(plain.ms), "ms");
    const bool small =
        vestrel::bench::print_goal("peak rss with the photo", mb, "MB", vestrel::bench::Bound::Under, kGoalMb);
    vestrel::bench::print_figure("peak rss without it", *std::max_element(plain.mb.begin(), plain.mb.end()), "MB");
    // Processor time of the whole run, the start to six keys and the end: it
    // shows the work done while other work on the machine stretches the
    // figures above.
    vestrel::bench::print_figure("processor time of a run with the photo", median(with_photo.cpu_ms), "ms");
    vestrel::bench::print_figure("processor time of a run without it", median(plain.cpu_ms), "ms");
    return fast && small;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sims(argv + 1, argv + argc);
    if (sims.empty()) sims.emplace_back(VESTREL_SIM_BIN);

    TempFolder pictures("vestrel-photo");
    const auto photo = pictures.path / "foto.jpg";
    {
        const auto jpeg = sorvalix::images::encode_jpeg(vestrel::sim::photo_picture(4000, 3000), 90);
        if (!jpeg) {
            fmt::print("the photo could not be written: {}\n", jpeg.error().display());
            return 1;
        }
        std::ofstream(photo, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        fmt::print("photo: 4000 × 3000 JPEG at quality 90, {:.2f} MB\n", double(jpeg->size()) / 1e6);
    }

    // Every round runs each program without and with the photo, so that
    // changing load on the machine weighs on all figures alike.
    std::vector<Figures> plain(sims.size()), with_photo(sims.size());
    for (int i = 0; i < kRuns; ++i) {
        for (size_t k = 0; k < sims.size(); ++k) {
            if (!measure(sims[k], vestrel::bench::six_keys_with_picture(""), plain[k]) ||
                !measure(sims[k], vestrel::bench::six_keys_with_picture(photo.string()), with_photo[k])) {
                fmt::print("{}: start to six keys failed (not started, or no six key images within {} s)\n", sims[k],
                           kLimit.count());
                return 1;
            }
        }
    }

    fmt::print("\nMedians of {} runs each, taking turns. Goals with the photo: start to six keys under {:.0f} ms, "
               "peak rss (ru_maxrss, the largest of the runs) under {:.0f} MB\n",
               kRuns, kGoalMs, kGoalMb);
    for (size_t k = 0; k < sims.size(); ++k) report(sims[k], plain[k], with_photo[k]);
    return 0;
}
