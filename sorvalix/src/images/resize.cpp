// Resizing with the Lanczos3 filter: two separable passes (down, then
// across) with weights computed once per output row and column. When
// shrinking, the filter is widened by the scale so that every source pixel
// counts. Only the output rows and columns that are kept are computed, so a
// cut after scaling costs no more than the cut area.
#include "sorvalix/images.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace sorvalix::images {

namespace {

constexpr double lanczos_radius = 3.0;

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= lanczos_radius) return 0.0;
    const double px = std::numbers::pi * x;
    // sin(3a) = 3 sin(a) - 4 sin³(a) with a = px / 3: one sine per weight.
    const double s = std::sin(px / lanczos_radius);
    const double s3 = 3.0 * s - 4.0 * s * s * s;
    return lanczos_radius * s3 * s / (px * px);
}

// For every output position of a run: the first source position and the
// weights of the source positions from there on (taps per position, unused
// ones 0).
struct Weights {
    std::vector<uint32_t> first;
    std::vector<float> w;
    uint32_t taps = 0;
};

// The weights of the output positions from, from + 1, … (count of them) of a
// resize from in to out positions.
Weights weights(uint32_t in, uint32_t out, uint32_t from, uint32_t count) {
    const double scale = double(in) / double(out);
    const double filter_scale = std::max(scale, 1.0);
    const double support = lanczos_radius * filter_scale;
    Weights r;
    r.taps = static_cast<uint32_t>(std::ceil(support)) * 2 + 1;
    r.taps = std::min(r.taps, in);
    r.first.resize(count);
    r.w.assign(size_t(count) * r.taps, 0.0f);
    std::vector<double> tmp(r.taps);
    for (uint32_t i = 0; i < count; ++i) {
        const double center = (double(from) + i + 0.5) * scale;
        int64_t lo = static_cast<int64_t>(std::floor(center - support));
        int64_t hi = static_cast<int64_t>(std::ceil(center + support));
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, in);
        // The window holds at most taps positions; near the right edge the
        // stored run starts earlier so that it stays inside the source.
        const int64_t first = std::min<int64_t>(lo, int64_t(in) - r.taps);
        double sum = 0;
        std::fill(tmp.begin(), tmp.end(), 0.0);
        for (int64_t j = lo; j < hi; ++j) {
            const double wt = lanczos3((double(j) + 0.5 - center) / filter_scale);
            tmp[size_t(j - first)] = wt;
            sum += wt;
        }
        if (sum == 0) {
            // Cannot happen for a window around the centre; keep the nearest pixel.
            const int64_t nearest = std::clamp<int64_t>(static_cast<int64_t>(center), lo, hi - 1);
            tmp[size_t(nearest - first)] = 1.0;
            sum = 1.0;
        }
        r.first[i] = static_cast<uint32_t>(first);
        for (uint32_t k = 0; k < r.taps; ++k) r.w[size_t(i) * r.taps + k] = static_cast<float>(tmp[k] / sum);
    }
    return r;
}

// Rounds half up and limits to 0…255 (no call to floor: this runs per byte).
inline uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(v + 0.5f));
}

// The weights of the last sizes used on this thread: key faces are converted
// between the same sizes over and over. The caller shares the weights it
// gets, so that fetching the second pass's weights may push the first one's
// out of the cache without taking them away from under the caller.
std::shared_ptr<const Weights> cached_weights(uint32_t in, uint32_t out, uint32_t from, uint32_t count) {
    struct Entry {
        uint32_t in = 0, out = 0, from = 0, count = 0;
        std::shared_ptr<const Weights> w;
    };
    thread_local std::array<Entry, 4> cache;
    thread_local size_t next = 0;
    for (Entry& e : cache) {
        if (e.w && e.in == in && e.out == out && e.from == from && e.count == count) return e.w;
    }
    Entry& e = cache[next];
    next = (next + 1) % cache.size();
    e = Entry{in, out, from, count, std::make_shared<const Weights>(weights(in, out, from, count))};
    return e.w;
}

// One pass down the rows: out_rows rows of row_len values, each a weighted
// sum of source rows that lie stride values apart; the weights count source
// rows from row base on. The work goes along the rows in blocks whose sums
// stay in registers over all taps, so the inner loop vectorises.
template <class T>
void pass_rows(const T* src, size_t stride, size_t row_len, const Weights& w, uint32_t base, uint32_t out_rows,
               float* dst) {
    constexpr size_t block = 32;
    for (uint32_t y = 0; y < out_rows; ++y) {
        float* out = dst + size_t(y) * row_len;
        const float* wy = w.w.data() + size_t(y) * w.taps;
        const T* first = src + size_t(w.first[y] - base) * stride;
        size_t i = 0;
        for (; i + block <= row_len; i += block) {
            float acc[block] = {};
            for (uint32_t k = 0; k < w.taps; ++k) {
                const float wk = wy[k];
                const T* s = first + size_t(k) * stride + i;
                for (size_t j = 0; j < block; ++j) acc[j] += wk * static_cast<float>(s[j]);
            }
            std::copy(acc, acc + block, out + i);
        }
        for (; i < row_len; ++i) {
            float acc = 0.0f;
            for (uint32_t k = 0; k < w.taps; ++k) acc += wy[k] * static_cast<float>(first[size_t(k) * stride + i]);
            out[i] = acc;
        }
    }
}

// Swaps rows and columns of a picture of floats with CH values per pixel.
template <unsigned CH>
void transpose(const float* src, uint32_t rows, uint32_t cols, float* dst) {
    for (uint32_t y = 0; y < rows; ++y) {
        const float* s = src + size_t(y) * cols * CH;
        for (uint32_t x = 0; x < cols; ++x) {
            float* d = dst + (size_t(x) * rows + y) * CH;
            for (unsigned c = 0; c < CH; ++c) d[c] = s[size_t(x) * CH + c];
        }
    }
}

// Working memory of the passes. Small pictures reuse this thread's buffers:
// fresh memory on every key image costs more in page faults than the filter
// itself. Large ones get memory of their own, given back afterwards.
class Scratch {
public:
    static constexpr size_t reuse_limit = size_t(1) << 20;  // floats

    explicit Scratch(size_t slot, size_t count) {
        if (count <= reuse_limit) {
            thread_local std::array<std::vector<float>, 4> buffers;
            auto& b = buffers[slot];
            if (b.size() < count) b.resize(count);
            data_ = b.data();
        } else {
            own_.reset(new float[count]);
            data_ = own_.get();
        }
    }
    float* data() const { return data_; }

private:
    std::unique_ptr<float[]> own_;
    float* data_ = nullptr;
};

// Down first, then (on the turned-over intermediate) across, so that both
// passes run along rows. out is the area of full_width × full_height whose
// top-left corner is (x0, y0).
template <unsigned CH>
void resize_channels(const Image& image, uint32_t full_width, uint32_t full_height, uint32_t x0, uint32_t y0,
                     Image& out) {
    const auto wy_shared = cached_weights(image.height, full_height, y0, out.height);
    const auto wx_shared = cached_weights(image.width, full_width, x0, out.width);
    const Weights& wy = *wy_shared;
    const Weights& wx = *wx_shared;
    const uint32_t in_w = image.width, out_w = out.width, out_h = out.height;

    // Only the source columns that the kept output columns reach go down.
    uint32_t col_lo = in_w, col_hi = 0;
    for (uint32_t f : wx.first) {
        col_lo = std::min(col_lo, f);
        col_hi = std::max(col_hi, f + wx.taps);
    }
    const uint32_t span = col_hi - col_lo;
    const size_t stride = size_t(in_w) * CH, row_len = size_t(span) * CH, offset = size_t(col_lo) * CH;

    const size_t down_size = size_t(out_h) * span * CH;
    Scratch down(0, down_size);
    const size_t source_size = image.pixels.size();
    if (source_size <= Scratch::reuse_limit) {
        // Every source row is read by several output rows: convert it once.
        Scratch source(3, source_size);
        std::copy(image.pixels.begin(), image.pixels.end(), source.data());
        pass_rows(source.data() + offset, stride, row_len, wy, 0, out_h, down.data());
    } else {
        pass_rows(image.pixels.data() + offset, stride, row_len, wy, 0, out_h, down.data());
    }

    Scratch turned(1, down_size);
    transpose<CH>(down.data(), out_h, span, turned.data());  // span rows of out_h pixels

    Scratch across(2, size_t(out_w) * out_h * CH);
    const size_t column_len = size_t(out_h) * CH;
    pass_rows(turned.data(), column_len, column_len, wx, col_lo, out_w, across.data());  // out_w rows of out_h pixels

    for (uint32_t y = 0; y < out_h; ++y) {
        uint8_t* d = out.pixel(0, y);
        for (uint32_t x = 0; x < out_w; ++x) {
            const float* s = across.data() + (size_t(x) * out_h + y) * CH;
            for (unsigned c = 0; c < CH; ++c) d[size_t(x) * CH + c] = to_byte(s[c]);
        }
    }
}

// The area of width × height at (x0, y0) of the picture resized to
// full_width × full_height; the area lies inside, nothing is empty.
Image resize_area(const Image& image, uint32_t full_width, uint32_t full_height, uint32_t x0, uint32_t y0,
                  uint32_t width, uint32_t height) {
    Image out = Image::blank(width, height, image.layout);
    switch (image.channels()) {
        case 1: resize_channels<1>(image, full_width, full_height, x0, y0, out); break;
        case 2: resize_channels<2>(image, full_width, full_height, x0, y0, out); break;
        case 3: resize_channels<3>(image, full_width, full_height, x0, y0, out); break;
        default: resize_channels<4>(image, full_width, full_height, x0, y0, out); break;
    }
    return out;
}

Image empty_like(const Image& image) {
    Image none;
    none.layout = image.layout;
    return none;
}

}  // namespace

Image resize_exact(const Image& image, uint32_t width, uint32_t height) {
    if (image.empty() || width == 0 || height == 0) return empty_like(image);
    if (width == image.width && height == image.height) return image;
    return resize_area(image, width, height, 0, 0, width, height);
}

std::pair<uint32_t, uint32_t> cover_size(uint32_t width, uint32_t height, uint32_t target_width,
                                         uint32_t target_height) {
    if (width == 0 || height == 0) return {0, 0};
    const double ratio = std::max(double(target_width) / width, double(target_height) / height);
    const auto scaled = [ratio](uint32_t v, uint32_t at_least) {
        const double s = std::llround(double(v) * ratio);
        return static_cast<uint32_t>(std::clamp(s, double(at_least), 4294967295.0));
    };
    return {scaled(width, target_width), scaled(height, target_height)};
}

Image resize_cover(const Image& image, uint32_t width, uint32_t height) {
    if (image.empty() || width == 0 || height == 0) return empty_like(image);
    const auto [nw, nh] = cover_size(image.width, image.height, width, height);
    const uint32_t x0 = (nw - width) / 2, y0 = (nh - height) / 2;
    if (nw == image.width && nh == image.height) return crop(image, x0, y0, width, height);
    // Only the kept area is computed: a thin picture scaled to cover would
    // otherwise be many times larger than the cut.
    return resize_area(image, nw, nh, x0, y0, width, height);
}

}  // namespace sorvalix::images
