// Resizing with the Lanczos3 filter: two separable passes (down, then
// across) with weights computed once per output row and column. When
// shrinking, the filter is widened by the scale so that every source pixel
// counts. Only the output rows and columns that are kept are computed, so a
// cut after scaling costs no more than the cut area.
//
// The passes work in fixed point, as image libraries do for pictures of 8
// bits per channel: every weight is an integer with `bits` fraction bits,
// the weights of one output position sum to exactly 1, the sums are exact
// integers, and the values between the passes keep 6 fraction bits. Integer
// sums give the same result on every processor and in every version of a
// pass, and a plain colour stays exactly plain.
//
// How far this is from exact arithmetic, before the final rounding: every
// weight is within one unit of its exact value and the errors of one
// position sum to 0, so a pass errs by at most half the span of its source
// values times the sum of the errors. A window holds at most 6 s + 2 taps
// when the filter is widened by s, and bits = 14 plus the whole octaves of
// shrinking keeps taps / 2^bits below 14 / 2^14 at any scale: below 0.11 for
// the first pass (values 0 … 255), plus 1/128 for rounding to 6 fraction
// bits; below 0.18 for the second, whose source values stay within
// -73 … 328 (the positive weights of a position sum to at most 1.29, the
// negative ones to at least -0.29). The second pass carries the first one's
// error times at most 1.58 (the largest sum of absolute weights): in all
// within 0.36, so the result is within 1 of any computation within half a
// unit of exact. The sums of weights are the largest found over all sizes
// up to 1200 and over large shrinks; with the weights' actual errors (all
// sizes up to 300, and large shrinks) the result stays within 0.15.
#include "resize.hpp"

#include "passes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>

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

// Fraction bits of the values between the passes, which stay within
// -73 … 328: 6 fraction bits leave room in 16 bits.
constexpr int between_bits = 6;

// For every output position of a run: the first source position and the
// weights of the source positions from there on (taps per position, unused
// ones 0), as integers with `bits` fraction bits: in 16 bits when every one
// fits (they always do for Lanczos3, whose weights stay below 1.3 / s when
// the filter is widened by s), else in 32.
struct Weights {
    std::vector<uint32_t> first;
    std::vector<int16_t> w16;
    std::vector<int32_t> w32;
    uint32_t taps = 0;
    int bits = 0;
    // The largest sum of the weights' absolute values at one position, and
    // the largest sums of the positive and of the negative ones (as a
    // positive number).
    int64_t abs_sum = 0;
    int64_t positive = 0, negative = 0;
};

// Fraction bits of the weights of a resize from in to out positions: 14, and
// one more for every halving of the size, so that the weights (which shrink
// with the widened filter) keep their precision. It depends on the sizes
// alone: a cut is weighted exactly as the same area of the whole.
int weight_bits(uint32_t in, uint32_t out) {
    int octaves = 0;
    while ((uint64_t(out) << (octaves + 1)) <= in) ++octaves;
    return 14 + octaves;
}

// Rounds the weights (summing to 1) to integers summing to exactly
// 2^bits: each to the nearest, then the ones that rounding moved furthest
// are moved by one unit back until the sum is right.
void quantise(const std::vector<double>& exact, int bits, int32_t* out) {
    const double one = std::ldexp(1.0, bits);
    const size_t n = exact.size();
    std::vector<double> rest(n);
    int64_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
        const double v = exact[k] * one;
        out[k] = static_cast<int32_t>(std::llround(v));
        rest[k] = v - out[k];
        sum += out[k];
    }
    int64_t missing = (int64_t(1) << bits) - sum;
    if (missing == 0) return;
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    // Up: the ones rounded down most first; down: the ones rounded up most;
    // equal ones in their order. Rounding each to the nearest leaves fewer
    // than n missing, so only that many need to be found: a huge shrink has
    // millions of weights per position and only about a thousand missing.
    const double sign = missing > 0 ? 1.0 : -1.0;
    const size_t moved = std::min(n, static_cast<size_t>(missing > 0 ? missing : -missing));
    std::partial_sort(order.begin(), order.begin() + ptrdiff_t(moved), order.end(), [&](size_t a, size_t b) {
        const double ra = sign * rest[a], rb = sign * rest[b];
        return ra > rb || (ra == rb && a < b);
    });
    for (size_t i = 0; missing != 0; i = (i + 1) % n) {
        const int32_t step = missing > 0 ? 1 : -1;
        out[order[i]] += step;
        missing -= step;
    }
}

// The weights of the output positions from, from + 1, … (count of them) of a
// resize from in to out positions. `extent` is the length in positions that
// the in positions stand for: in, or less when the last one stands for a
// part of one only (a picture decoded shrunk, whose last row or column holds
// fewer than its share of the picture's pixels).
Weights weights(uint32_t in, double extent, uint32_t out, uint32_t from, uint32_t count) {
    const double scale = extent / double(out);
    const double filter_scale = std::max(scale, 1.0);
    const double support = lanczos_radius * filter_scale;
    Weights r;
    r.bits = weight_bits(in, out);
    r.first.resize(count);
    // Every position's window of source positions; the widest sets the taps.
    std::vector<std::pair<int64_t, int64_t>> windows(count);
    for (uint32_t i = 0; i < count; ++i) {
        const double center = (double(from) + i + 0.5) * scale;
        const int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(center - support)), 0);
        const int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(center + support)), in);
        windows[i] = {lo, std::max(hi, lo + 1)};
        r.taps = std::max(r.taps, static_cast<uint32_t>(windows[i].second - lo));
    }
    // Weights are stored once, in 16 bits unless one does not fit: shrinking
    // a long strip to a few pixels takes hundreds of millions of them.
    r.w16.assign(size_t(count) * r.taps, 0);
    std::vector<int32_t> w(r.taps);
    std::vector<double> exact;
    for (uint32_t i = 0; i < count; ++i) {
        const double center = (double(from) + i + 0.5) * scale;
        const auto [lo, hi] = windows[i];
        exact.assign(size_t(hi - lo), 0.0);
        double sum = 0;
        for (int64_t j = lo; j < hi; ++j) {
            const double wt = lanczos3((double(j) + 0.5 - center) / filter_scale);
            exact[size_t(j - lo)] = wt;
            sum += wt;
        }
        if (sum == 0) {
            // Cannot happen for a window around the centre; keep the nearest pixel.
            const int64_t nearest = std::clamp<int64_t>(static_cast<int64_t>(center), lo, hi - 1);
            std::fill(exact.begin(), exact.end(), 0.0);
            exact[size_t(nearest - lo)] = 1.0;
            sum = 1.0;
        }
        for (double& e : exact) e /= sum;
        // The window holds at most taps positions; near the right edge the
        // stored run starts earlier so that it stays inside the source.
        const int64_t first = std::min<int64_t>(lo, int64_t(in) - r.taps);
        r.first[i] = static_cast<uint32_t>(first);
        std::fill(w.begin(), w.end(), 0);
        quantise(exact, r.bits, w.data() + (lo - first));
        int64_t positive = 0, negative = 0;
        for (int32_t v : w) (v > 0 ? positive : negative) += std::abs(int64_t(v));
        r.abs_sum = std::max(r.abs_sum, positive + negative);
        r.positive = std::max(r.positive, positive);
        r.negative = std::max(r.negative, negative);
        const bool fits = std::all_of(w.begin(), w.end(), [](int32_t v) {
            return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
        });
        if (!fits && r.w32.empty()) {
            r.w32.assign(r.w16.begin(), r.w16.end());
            r.w16 = {};
        }
        if (r.w32.empty()) {
            std::copy(w.begin(), w.end(), r.w16.begin() + ptrdiff_t(size_t(i) * r.taps));
        } else {
            std::copy(w.begin(), w.end(), r.w32.begin() + ptrdiff_t(size_t(i) * r.taps));
        }
    }
    return r;
}

// The weights of the last sizes used on this thread: key faces are converted
// between the same sizes over and over. The caller shares the weights it
// gets, so that fetching the second pass's weights may push the first one's
// out of the cache without taking them away from under the caller.
std::shared_ptr<const Weights> cached_weights(uint32_t in, double extent, uint32_t out, uint32_t from,
                                              uint32_t count) {
    struct Entry {
        uint32_t in = 0;
        double extent = 0;
        uint32_t out = 0, from = 0, count = 0;
        std::shared_ptr<const Weights> w;
    };
    thread_local std::array<Entry, 4> cache;
    thread_local size_t next = 0;
    for (Entry& e : cache) {
        if (e.w && e.in == in && e.extent == extent && e.out == out && e.from == from && e.count == count) {
            return e.w;
        }
    }
    Entry& e = cache[next];
    next = (next + 1) % cache.size();
    e = Entry{in, extent, out, from, count, std::make_shared<const Weights>(weights(in, extent, out, from, count))};
    return e.w;
}

// The end of a pass in 64-bit sums: the exact sum, shifted right by `shift`
// bits with rounding half up, limited to lowest … highest.
template <class Dst>
struct Finish {
    int shift;
    int64_t lowest, highest;
    Dst operator()(int64_t acc) const {
        return static_cast<Dst>(std::clamp((acc + (int64_t(1) << (shift - 1))) >> shift, lowest, highest));
    }
};

// A pass in 64-bit sums, for resizes whose weights or sums do not fit 16
// and 32 bits (shrinking by about 8 or more across, 500 or more down): the same
// integers as the passes in 32 bits would give, computed plainly.
template <class W, class Src, class Dst>
void wide_pass(const Src* src, size_t stride, const Weights& w, const W* weights, uint32_t base, Finish<Dst> finish,
               const passes::Rows<Dst>& out) {
    for (uint32_t y = 0; y < out.count; ++y) {
        Dst* row = out.dst + ptrdiff_t(y) * out.step;
        const W* wy = weights + size_t(y) * w.taps;
        const Src* first = src + size_t(w.first[y] - base) * stride;
        for (size_t i = 0; i < out.len; ++i) {
            int64_t acc = 0;
            for (uint32_t k = 0; k < w.taps; ++k) acc += int64_t(wy[k]) * first[size_t(k) * stride + i];
            row[i] = finish(acc);
        }
    }
}

// Whether a pass can run in 32-bit sums with 16-bit weights: no weight and
// no sum of source values up to largest_source (with the rounding) overflows.
bool fits_narrow(const Weights& w, int64_t largest_source, int shift) {
    return w.w32.empty() &&
           largest_source * w.abs_sum + (int64_t(1) << (shift - 1)) <= std::numeric_limits<int32_t>::max();
}

passes::Taps taps_of(const Weights& w, uint32_t base) { return {w.first.data(), w.w16.data(), w.taps, base}; }

template <class T>
passes::Rows<T> rows_of(T* dst, uint32_t count, size_t len, bool from_last) {
    if (!from_last) return {dst, ptrdiff_t(len), count, len};
    return {dst + (count - 1) * len, -ptrdiff_t(len), count, len};
}

// Down: 8-bit source rows into values with between_bits fraction bits.
void pass_down(const uint8_t* src, size_t stride, const Weights& w, const passes::Rows<int16_t>& out) {
    const int shift = w.bits - between_bits;
    if (fits_narrow(w, 255, shift)) return passes::down(src, stride, taps_of(w, 0), shift, out);
    const Finish<int16_t> finish{shift, INT16_MIN, INT16_MAX};
    if (w.w32.empty()) return wide_pass(src, stride, w, w.w16.data(), 0, finish, out);
    wide_pass(src, stride, w, w.w32.data(), 0, finish, out);
}

// The largest size of a value that pass_down gives with these weights.
int64_t largest_between(const Weights& down) {
    const int64_t largest_sum = 255 * std::max(down.positive, down.negative);
    return std::min<int64_t>((largest_sum >> (down.bits - between_bits)) + 1, 32768);
}

// Across: those values into 8 bits.
void pass_across(const int16_t* src, size_t stride, const Weights& w, uint32_t base, int64_t largest_source,
                 const passes::Rows<uint8_t>& out) {
    const int shift = w.bits + between_bits;
    if (fits_narrow(w, largest_source, shift)) return passes::across(src, stride, taps_of(w, base), shift, out);
    const Finish<uint8_t> finish{shift, 0, 255};
    if (w.w32.empty()) return wide_pass(src, stride, w, w.w16.data(), base, finish, out);
    wide_pass(src, stride, w, w.w32.data(), base, finish, out);
}

// Swaps rows and columns of a picture with CH values per pixel: dst has cols
// rows of rows pixels, the source rows in the order given. Goes by tiles, so
// that the rows written stay in the cache.
template <unsigned CH, class T>
void transpose(const T* src, uint32_t rows, uint32_t cols, bool reversed, T* dst) {
    constexpr uint32_t tile = 16;
    for (uint32_t y0 = 0; y0 < rows; y0 += tile) {
        const uint32_t y1 = std::min(rows, y0 + tile);
        for (uint32_t x = 0; x < cols; ++x) {
            T* d = dst + size_t(x) * rows * CH;
            for (uint32_t y = y0; y < y1; ++y) {
                const T* s = src + (size_t(y) * cols + x) * CH;
                T* to = d + size_t(reversed ? rows - 1 - y : y) * CH;
                for (unsigned c = 0; c < CH; ++c) to[c] = s[c];
            }
        }
    }
}

// Working memory of the passes. Small pictures reuse this thread's buffers:
// fresh memory on every key image costs more in page faults than the filter
// itself. Large ones get memory of their own, given back afterwards.
template <class T>
class Scratch {
public:
    static constexpr size_t reuse_limit = size_t(1) << 20;  // values

    explicit Scratch(size_t slot, size_t count) {
        if (count <= reuse_limit) {
            thread_local std::array<std::vector<T>, 2> buffers;
            auto& b = buffers[slot];
            if (b.size() < count) b.resize(count);
            data_ = b.data();
        } else {
            own_.reset(new T[count]);
            data_ = own_.get();
        }
    }
    T* data() const { return data_; }

private:
    std::unique_ptr<T[]> own_;
    T* data_ = nullptr;
};

// The length in pixels that a picture's columns and rows stand for: its width
// and height, or less for a picture decoded shrunk (see weights).
struct Extent {
    double width, height;
};

// Down first, then (on the turned-over intermediate) across, so that both
// passes run along rows. The area of full_width × full_height whose top-left
// corner is (x0, y0) and whose size is that of out (turned back, for an odd
// number of quarter turns) goes into out, turned by quarter_turns quarter
// turns clockwise.
//
// The second pass's rows are the area's columns: taken as they come they
// are the area turned a quarter clockwise and mirrored left and right. So a
// quarter turn clockwise comes from feeding the second pass its columns
// bottom-up, three quarter turns from writing its rows from the last up, a
// half turn from both, and no turn from both not and swapping rows and
// columns once more at the end.
template <unsigned CH>
void resize_channels(const Image& image, Extent extent, uint32_t full_width, uint32_t full_height, uint32_t x0,
                     uint32_t y0, unsigned quarter_turns, Image& out) {
    const bool upright = quarter_turns % 2 == 0;
    const uint32_t out_w = upright ? out.width : out.height, out_h = upright ? out.height : out.width;
    const auto wy_shared = cached_weights(image.height, extent.height, full_height, y0, out_h);
    const auto wx_shared = cached_weights(image.width, extent.width, full_width, x0, out_w);
    const Weights& wy = *wy_shared;
    const Weights& wx = *wx_shared;
    const uint32_t in_w = image.width;

    // Only the source columns that the kept output columns reach go down.
    uint32_t col_lo = in_w, col_hi = 0;
    for (uint32_t f : wx.first) {
        col_lo = std::min(col_lo, f);
        col_hi = std::max(col_hi, f + wx.taps);
    }
    const uint32_t span = col_hi - col_lo;
    const size_t stride = size_t(in_w) * CH, offset = size_t(col_lo) * CH;

    const size_t down_size = size_t(out_h) * span * CH;
    Scratch<int16_t> down(0, down_size);
    pass_down(image.pixels.data() + offset, stride, wy, rows_of(down.data(), out_h, size_t(span) * CH, false));

    // span rows of out_h pixels, bottom-up for a quarter or half turn.
    Scratch<int16_t> turned(1, down_size);
    transpose<CH>(down.data(), out_h, span, quarter_turns == 1 || quarter_turns == 2, turned.data());

    // out_w rows of out_h pixels, from the last up for a half or three
    // quarter turn.
    const size_t column_len = size_t(out_h) * CH;
    const bool from_last = quarter_turns >= 2;
    const int64_t largest = largest_between(wy);
    if (!upright) {
        pass_across(turned.data(), column_len, wx, col_lo, largest,
                    rows_of(out.pixels.data(), out_w, column_len, from_last));
        return;
    }
    Scratch<uint8_t> across(0, size_t(out_w) * out_h * CH);
    pass_across(turned.data(), column_len, wx, col_lo, largest, rows_of(across.data(), out_w, column_len, from_last));
    transpose<CH>(across.data(), out_w, out_h, false, out.pixels.data());
}

// The area of width × height at (x0, y0) of the picture resized to
// full_width × full_height, turned by quarter_turns quarter turns clockwise;
// the area lies inside, nothing is empty. The picture's columns and rows
// stand for `extent` (its own size unless given).
Image resize_area(const Image& image, uint32_t full_width, uint32_t full_height, uint32_t x0, uint32_t y0,
                  uint32_t width, uint32_t height, unsigned quarter_turns = 0,
                  std::optional<Extent> extent = std::nullopt) {
    const Extent e = extent.value_or(Extent{double(image.width), double(image.height)});
    const bool upright = quarter_turns % 2 == 0;
    Image out = Image::blank(upright ? width : height, upright ? height : width, image.layout);
    switch (image.channels()) {
        case 1: resize_channels<1>(image, e, full_width, full_height, x0, y0, quarter_turns, out); break;
        case 2: resize_channels<2>(image, e, full_width, full_height, x0, y0, quarter_turns, out); break;
        case 3: resize_channels<3>(image, e, full_width, full_height, x0, y0, quarter_turns, out); break;
        default: resize_channels<4>(image, e, full_width, full_height, x0, y0, quarter_turns, out); break;
    }
    return out;
}

// What the columns and rows of a decoded picture stand for: pixel i of a
// picture decoded at 1/shrink stands for pixels i·shrink … (i + 1)·shrink − 1
// of the whole, so the last row and column may stand for fewer.
Extent extent_of(const DecodedPicture& picture) {
    const double shrink = picture.shrink;
    return {double(picture.full_width) / shrink, double(picture.full_height) / shrink};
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

Image resize_turned(const Image& image, uint32_t width, uint32_t height, unsigned quarter_turns) {
    quarter_turns %= 4;
    if (image.empty() || width == 0 || height == 0) return empty_like(image);
    if (width == image.width && height == image.height) {
        switch (quarter_turns) {
            case 1: return rotate90(image);
            case 2: return rotate180(image);
            case 3: return rotate270(image);
            default: return image;
        }
    }
    return resize_area(image, width, height, 0, 0, width, height, quarter_turns);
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

Image resize_decoded(const DecodedPicture& picture, uint32_t width, uint32_t height) {
    if (picture.shrink <= 1) return resize_exact(picture.image, width, height);
    if (picture.image.empty() || width == 0 || height == 0) return empty_like(picture.image);
    return resize_area(picture.image, width, height, 0, 0, width, height, 0, extent_of(picture));
}

Image resize_cover_decoded(const DecodedPicture& picture, uint32_t width, uint32_t height) {
    if (picture.shrink <= 1) return resize_cover(picture.image, width, height);
    if (picture.image.empty() || width == 0 || height == 0) return empty_like(picture.image);
    const auto [nw, nh] = cover_size(picture.full_width, picture.full_height, width, height);
    const uint32_t x0 = (nw - width) / 2, y0 = (nh - height) / 2;
    return resize_area(picture.image, nw, nh, x0, y0, width, height, 0, extent_of(picture));
}

}  // namespace sorvalix::images
