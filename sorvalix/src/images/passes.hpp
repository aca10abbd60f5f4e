// The two passes of the Lanczos3 resize in fixed point, for weights of 16
// bits and sums of 32: down 8-bit source rows into 16-bit values, and across
// those into 8-bit values. Each output row is a weighted sum of source rows;
// the sums are exact integers, so every way of computing them gives the same
// result. Besides plain loops that the compiler vectorises there are
// versions for x86-64 processors (SSE2, and AVX2 where present) that add two
// products at once; the best one this processor has is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvalix::images::passes {

// The weights of a pass: output row y is the sum over k < taps of
// w[y * taps + k] times source row first[y] - base + k.
struct Taps {
    const uint32_t* first;
    const int16_t* w;
    uint32_t taps;
    uint32_t base;
};

// Where the output rows go: row y of out_rows at dst + y * step (a negative
// step puts them from the last up), each len values long.
template <class T>
struct Rows {
    T* dst;
    ptrdiff_t step;
    uint32_t count;
    size_t len;
};

enum class Kernel : uint8_t { Loops, Sse2, Avx2 };

// The kernels this processor runs, the fastest last.
const std::vector<Kernel>& kernels();

// Down: each sum, rounded half up after shift bits (shift ≥ 1), limited to
// -32768 … 32767. The caller makes sure that no sum (plus the rounding)
// leaves 32 bits.
void down(Kernel kernel, const uint8_t* src, size_t stride, const Taps& taps, int shift, const Rows<int16_t>& out);

// Across: each sum, rounded half up after shift bits (shift ≥ 1), limited to
// 0 … 255; the same promise of the caller.
void across(Kernel kernel, const int16_t* src, size_t stride, const Taps& taps, int shift, const Rows<uint8_t>& out);

// Both with the fastest kernel.
inline void down(const uint8_t* src, size_t stride, const Taps& taps, int shift, const Rows<int16_t>& out) {
    down(kernels().back(), src, stride, taps, shift, out);
}
inline void across(const int16_t* src, size_t stride, const Taps& taps, int shift, const Rows<uint8_t>& out) {
    across(kernels().back(), src, stride, taps, shift, out);
}

}  // namespace sorvalix::images::passes
