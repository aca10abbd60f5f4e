/*
 * Decodes a PNG to RGBA and scales it in two passes, across each row first and then down each
 * column. window_icon leads the way: it settles whether an icon is wanted, decodes, asks
 * fit_icon_size for the target and calls resize_triangle only when the size differs. triangle_taps
 * works out the weights once per axis, so both passes just multiply and add. Failure comes back as
 * an empty image or path, and no state is kept between calls.
 */
#include "gui/frame/window_icon.hpp"

#include "sorvalix/images.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if defined(__linux__)
#include <unistd.h>
#endif

namespace vestrel::gui {

IconSize fit_icon_size(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return {0, 0};
    if (w == kWindowIconSide && h == kWindowIconSide) return {w, h};
    // The tighter side sets the scale, so 1024 × 512 gives 0.25 and 256 × 128. Smaller pictures
    // are enlarged: 64 × 32 also becomes 256 × 128. A 1000 × 1 strip would round to height 0,
    // hence the minimum of 1.
    double scale = std::min(double(kWindowIconSide) / w, double(kWindowIconSide) / h);
    auto side = [&](uint32_t v) { return uint32_t(std::max(1.0, std::round(double(v) * scale))); };
    return {side(w), side(h)};
}

namespace {

// Weights of a triangle filter for one axis: each destination pixel takes the
// source pixels within its support, the support widened by the scale when
// reducing.
struct Tap {
    // weights[k] belongs to source pixel first + k.
    uint32_t first = 0;
    std::vector<float> weights;
};

std::vector<Tap> triangle_taps(uint32_t src, uint32_t dst) {
    std::vector<Tap> taps(dst);
    double ratio = double(src) / double(dst);
    double support = std::max(1.0, ratio);
    for (uint32_t i = 0; i < dst; ++i) {
        // Pixel centres lie at half positions. From 1024 to 256 the ratio is 4, so pixel 0 is
        // centred at 2.0 and its range -2 to 6 is cut to 0 to 6; source pixel 0 weighs 0.625 and
        // pixel 6 weighs 0.
        double centre = (double(i) + 0.5) * ratio;
        int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
        int64_t hi = std::min<int64_t>(int64_t(src) - 1, int64_t(std::ceil(centre + support)));
        Tap& t = taps[i];
        t.first = uint32_t(lo);
        double sum = 0;
        for (int64_t j = lo; j <= hi; ++j) {
            double d = std::fabs((double(j) + 0.5 - centre) / support);
            double wgt = std::max(0.0, 1.0 - d);
            t.weights.push_back(float(wgt));
            sum += wgt;
        }
        // Brings the sum to 1, or pixels at the border, whose range was cut, would come out too
        // dark.
        if (sum > 0) {
            for (float& wgt : t.weights) wgt = float(wgt / sum);
        }
    }
    return taps;
}

}  // namespace

IconImage resize_triangle(const IconImage& img, uint32_t width, uint32_t height) {
    if (img.empty() || width == 0 || height == 0) return {};
    auto hx = triangle_taps(img.width, width);
    auto vy = triangle_taps(img.height, height);
    // Already the new width but still the old height; kept as float so that rounding happens once,
    // in the second pass.
    std::vector<float> mid(size_t(width) * img.height * 4);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Tap& t = hx[x];
            for (int c = 0; c < 4; ++c) {
                float acc = 0;
                for (size_t k = 0; k < t.weights.size(); ++k) {
                    acc += t.weights[k] * img.rgba[(size_t(y) * img.width + t.first + k) * 4 + c];
                }
                mid[(size_t(y) * width + x) * 4 + c] = acc;
            }
        }
    }
    IconImage out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        const Tap& t = vy[y];
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                float acc = 0;
                for (size_t k = 0; k < t.weights.size(); ++k) {
                    acc += t.weights[k] * mid[((t.first + k) * size_t(width) + x) * 4 + c];
                }
                out.rgba[(size_t(y) * width + x) * 4 + c] = uint8_t(std::clamp(std::lround(acc), 0L, 255L));
            }
        }
    }
    return out;
}

bool runs_from_bundle(std::string_view path) { return path.find(".app/Contents/MacOS/") != std::string_view::npos; }

IconImage window_icon(std::string_view exe, std::span<const unsigned char> png) {
    if (runs_from_bundle(exe)) return {};
    namespace im = sorvalix::images;
    auto decoded = im::decode_image(std::span<const uint8_t>(png.data(), png.size()), im::ImageFormat::Png);
    if (!decoded.ok()) return {};
    im::Image rgba = im::to_rgba8(std::move(*decoded));
    IconImage src{rgba.width, rgba.height, std::move(rgba.pixels)};
    IconSize size = fit_icon_size(src.width, src.height);
    if (size.width == src.width && size.height == src.height) return src;
    return resize_triangle(src, size.width, size.height);
}

std::string executable_path() {
#if defined(__APPLE__)
    uint32_t size = 0;
    // With no buffer the call fails but stores the needed size, which the second call uses.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
    // Drops the terminating zero and anything after it, which would otherwise count as part of the
    // string.
    path.resize(std::strlen(path.c_str()));
    return path;
#elif defined(__linux__)
    char buf[4096];
    // readlink writes no terminating zero, so the length comes from n; -1 on failure gives the
    // empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
#else
    return {};
#endif
}

}  // namespace vestrel::gui
