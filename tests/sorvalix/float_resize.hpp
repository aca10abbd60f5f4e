// The Lanczos3 resize as it was computed in floating point before the
// library moved to fixed-point weights, kept for the tests only: the
// library's results must stay within 1 of these in every channel. The
// arithmetic is the old one step for step (weights in double, normalised and
// stored as float; float sums down the rows, then across, in tap order;
// rounded half up and limited to 0…255 at the end); its caches and buffers
// are left out, as they never changed a value. The same in double, without
// the rounding, stands in for exact arithmetic.
#pragma once

#include <sorvalix/images.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vestrel::test {

namespace float_resize_detail {

inline double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    const double s = std::sin(px / 3.0);
    const double s3 = 3.0 * s - 4.0 * s * s * s;
    return 3.0 * s3 * s / (px * px);
}

template <class Real>
struct Weights {
    std::vector<uint32_t> first;
    std::vector<Real> w;
    uint32_t taps = 0;
};

template <class Real>
Weights<Real> weights(uint32_t in, uint32_t out, uint32_t from, uint32_t count) {
    const double scale = double(in) / double(out);
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    Weights<Real> r;
    r.taps = std::min(static_cast<uint32_t>(std::ceil(support)) * 2 + 1, in);
    r.first.resize(count);
    r.w.assign(size_t(count) * r.taps, Real(0));
    std::vector<double> tmp(r.taps);
    for (uint32_t i = 0; i < count; ++i) {
        const double center = (double(from) + i + 0.5) * scale;
        const int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(center - support)), 0);
        const int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(center + support)), in);
        const int64_t first = std::min<int64_t>(lo, int64_t(in) - r.taps);
        double sum = 0;
        std::fill(tmp.begin(), tmp.end(), 0.0);
        for (int64_t j = lo; j < hi; ++j) {
            const double wt = lanczos3((double(j) + 0.5 - center) / filter_scale);
            tmp[size_t(j - first)] = wt;
            sum += wt;
        }
        if (sum == 0) {
            const int64_t nearest = std::clamp<int64_t>(static_cast<int64_t>(center), lo, hi - 1);
            tmp[size_t(nearest - first)] = 1.0;
            sum = 1.0;
        }
        r.first[i] = static_cast<uint32_t>(first);
        for (uint32_t k = 0; k < r.taps; ++k) r.w[size_t(i) * r.taps + k] = static_cast<Real>(tmp[k] / sum);
    }
    return r;
}

inline uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(v + 0.5f));
}

// Every value of the area of width × height at (x0, y0) of the picture
// resized to full_width × full_height, as a sum in Real before rounding.
template <class Real>
std::vector<Real> resize_sums(const sorvalix::images::Image& image, uint32_t full_width, uint32_t full_height,
                              uint32_t x0, uint32_t y0, uint32_t width, uint32_t height) {
    const Weights<Real> wy = weights<Real>(image.height, full_height, y0, height);
    const Weights<Real> wx = weights<Real>(image.width, full_width, x0, width);
    const unsigned ch = image.channels();
    // Down: every output row from the source rows, over all source columns.
    std::vector<Real> down(size_t(height) * image.width * ch);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < size_t(image.width) * ch; ++i) {
            Real acc = 0;
            for (uint32_t k = 0; k < wy.taps; ++k) {
                acc += wy.w[size_t(y) * wy.taps + k] *
                       static_cast<Real>(image.pixels[(size_t(wy.first[y]) + k) * image.width * ch + i]);
            }
            down[size_t(y) * image.width * ch + i] = acc;
        }
    }
    // Across.
    std::vector<Real> sums(size_t(width) * height * ch);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < ch; ++c) {
                Real acc = 0;
                for (uint32_t k = 0; k < wx.taps; ++k) {
                    acc += wx.w[size_t(x) * wx.taps + k] * down[(size_t(y) * image.width + wx.first[x] + k) * ch + c];
                }
                sums[(size_t(y) * width + x) * ch + c] = acc;
            }
        }
    }
    return sums;
}

}  // namespace float_resize_detail

// The area of width × height at (x0, y0) of the picture resized to
// full_width × full_height, in the picture's layout.
inline sorvalix::images::Image float_resize_area(const sorvalix::images::Image& image, uint32_t full_width,
                                                 uint32_t full_height, uint32_t x0, uint32_t y0, uint32_t width,
                                                 uint32_t height) {
    using namespace float_resize_detail;
    const std::vector<float> sums = resize_sums<float>(image, full_width, full_height, x0, y0, width, height);
    auto out = sorvalix::images::Image::blank(width, height, image.layout);
    for (size_t i = 0; i < sums.size(); ++i) out.pixels[i] = to_byte(sums[i]);
    return out;
}

// The values of the picture resized to exactly width × height in double,
// neither rounded nor limited.
inline std::vector<double> exact_resize_values(const sorvalix::images::Image& image, uint32_t width,
                                               uint32_t height) {
    return float_resize_detail::resize_sums<double>(image, width, height, 0, 0, width, height);
}

inline sorvalix::images::Image float_resize_exact(const sorvalix::images::Image& image, uint32_t width,
                                                  uint32_t height) {
    return float_resize_area(image, width, height, 0, 0, width, height);
}

// Scaled to cover width × height, the centred area cut.
inline sorvalix::images::Image float_resize_cover(const sorvalix::images::Image& image, uint32_t width,
                                                  uint32_t height) {
    const auto [nw, nh] = sorvalix::images::cover_size(image.width, image.height, width, height);
    return float_resize_area(image, nw, nh, (nw - width) / 2, (nh - height) / 2, width, height);
}

}  // namespace vestrel::test
