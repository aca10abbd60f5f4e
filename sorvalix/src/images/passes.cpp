// The resize passes in fixed point: plain loops, and on x86-64 versions that
// multiply and add pairs of 16-bit values (pmaddwd) with SSE2, which every
// x86-64 processor has, and with AVX2, picked at run time. GCC does not find
// that instruction in the plain loops; with it a pass runs about two (SSE2)
// and four (AVX2) times as fast as the plain loops, even those that GCC
// vectorises for AVX2.
#include "passes.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sorvalix::images::passes {

namespace {

// Values of an output row done at once: the sums stay in registers over all
// taps. A row's last block ends at its end and may cover values already
// done, which it computes to the same result; rows shorter than a block go
// value by value.
constexpr size_t block = 32;

struct ToShort {
    int shift;
    int16_t operator()(int32_t sum) const {
        return static_cast<int16_t>(std::clamp((sum + (int32_t(1) << (shift - 1))) >> shift, -32768, 32767));
    }
};

struct ToByte {
    int shift;
    uint8_t operator()(int32_t sum) const {
        return static_cast<uint8_t>(std::clamp((sum + (int32_t(1) << (shift - 1))) >> shift, 0, 255));
    }
};

template <size_t count, class Src, class Dst, class Finish>
inline void loop_sums(const Src* first, size_t stride, const int16_t* w, uint32_t taps, Finish finish, Dst* out) {
    int32_t acc[count] = {};
    for (uint32_t k = 0; k < taps; ++k) {
        const int32_t wk = w[k];
        const Src* s = first + size_t(k) * stride;
        for (size_t j = 0; j < count; ++j) acc[j] += wk * static_cast<int32_t>(s[j]);
    }
    for (size_t j = 0; j < count; ++j) out[j] = finish(acc[j]);
}

// Walks the output rows and their blocks; sums(first, weights, out) does one
// block of values.
template <class Src, class Dst, class Finish, class Sums>
inline void rows(const Src* src, size_t stride, const Taps& t, const Rows<Dst>& out, Finish finish, Sums sums) {
    for (uint32_t y = 0; y < out.count; ++y) {
        Dst* row = out.dst + ptrdiff_t(y) * out.step;
        const int16_t* w = t.w + size_t(y) * t.taps;
        const Src* first = src + size_t(t.first[y] - t.base) * stride;
        if (out.len < block) {
            for (size_t i = 0; i < out.len; ++i) loop_sums<1>(first + i, stride, w, t.taps, finish, row + i);
            continue;
        }
        for (size_t i = 0;; i += block) {
            const size_t at = std::min(i, out.len - block);
            sums(first + at, w, row + at);
            if (at + block == out.len) break;
        }
    }
}

template <class Src, class Dst, class Finish>
void loops(const Src* src, size_t stride, const Taps& t, const Rows<Dst>& out, Finish finish) {
    rows(src, stride, t, out, finish, [&](const Src* first, const int16_t* w, Dst* o) {
        loop_sums<block>(first, stride, w, t.taps, finish, o);
    });
}

#if defined(__x86_64__)

// Two taps at once: their weights as one 32-bit lane, the first in the low
// half, for pmaddwd on values of the two rows taken in turns. An odd last
// tap pairs with weight 0 on its own row again.
inline int32_t weight_pair(const int16_t* w, uint32_t k, uint32_t taps) {
    const int32_t second = k + 1 < taps ? w[k + 1] : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(second) << 16 | static_cast<uint16_t>(w[k]));
}

template <class Src>
inline const Src* second_row(const Src* s, size_t stride, uint32_t k, uint32_t taps) {
    return k + 1 < taps ? s + stride : s;
}

void down_sse2(const uint8_t* src, size_t stride, const Taps& t, int shift, const Rows<int16_t>& out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(int32_t(1) << (shift - 1));
    rows(src, stride, t, out, ToShort{shift}, [&](const uint8_t* first, const int16_t* w, int16_t* o) {
        __m128i acc[8] = {zero, zero, zero, zero, zero, zero, zero, zero};
        for (uint32_t k = 0; k < t.taps; k += 2) {
            const uint8_t* s0 = first + size_t(k) * stride;
            const uint8_t* s1 = second_row(s0, stride, k, t.taps);
            const __m128i pair = _mm_set1_epi32(weight_pair(w, k, t.taps));
            for (int h = 0; h < 2; ++h) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 16 * h));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 16 * h));
                const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
                __m128i* q = acc + 4 * h;
                q[0] = _mm_add_epi32(q[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), pair));
                q[1] = _mm_add_epi32(q[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), pair));
                q[2] = _mm_add_epi32(q[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), pair));
                q[3] = _mm_add_epi32(q[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), pair));
            }
        }
        for (int i = 0; i < 8; ++i) acc[i] = _mm_srai_epi32(_mm_add_epi32(acc[i], half), shift);
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8 * i), _mm_packs_epi32(acc[2 * i], acc[2 * i + 1]));
        }
    });
}

void across_sse2(const int16_t* src, size_t stride, const Taps& t, int shift, const Rows<uint8_t>& out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(int32_t(1) << (shift - 1));
    rows(src, stride, t, out, ToByte{shift}, [&](const int16_t* first, const int16_t* w, uint8_t* o) {
        __m128i acc[8] = {zero, zero, zero, zero, zero, zero, zero, zero};
        for (uint32_t k = 0; k < t.taps; k += 2) {
            const int16_t* s0 = first + size_t(k) * stride;
            const int16_t* s1 = second_row(s0, stride, k, t.taps);
            const __m128i pair = _mm_set1_epi32(weight_pair(w, k, t.taps));
            for (int q = 0; q < 4; ++q) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0 + 8 * q));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1 + 8 * q));
                acc[2 * q] = _mm_add_epi32(acc[2 * q], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
                acc[2 * q + 1] = _mm_add_epi32(acc[2 * q + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
            }
        }
        for (int i = 0; i < 8; ++i) acc[i] = _mm_srai_epi32(_mm_add_epi32(acc[i], half), shift);
        const __m128i v0 = _mm_packs_epi32(acc[0], acc[1]), v1 = _mm_packs_epi32(acc[2], acc[3]);
        const __m128i v2 = _mm_packs_epi32(acc[4], acc[5]), v3 = _mm_packs_epi32(acc[6], acc[7]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v0, v1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_packus_epi16(v2, v3));
    });
}

// The AVX2 versions work on both 128-bit halves of a register side by side,
// so the values come out of the pairing in an order that the packing at the
// end puts right again. (A lambda would not take the processor setting of
// its function: the blocks are functions of their own.)
__attribute__((target("avx2"))) void down_block_avx2(const uint8_t* first, size_t stride, const int16_t* w,
                                                     uint32_t taps, int shift, int16_t* o) {
    const __m256i zero = _mm256_setzero_si256();
    // Values 0-3 and 16-19, 4-7 and 20-23, 8-11 and 24-27, 12-15 and 28-31.
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t k = 0; k < taps; k += 2) {
        const uint8_t* s0 = first + size_t(k) * stride;
        const uint8_t* s1 = second_row(s0, stride, k, taps);
        const __m256i pair = _mm256_set1_epi32(weight_pair(w, k, taps));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1));
        const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), pair));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), pair));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), pair));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), pair));
    }
    const __m256i half = _mm256_set1_epi32(int32_t(1) << (shift - 1));
    a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, half), shift);
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, half), shift);
    a2 = _mm256_srai_epi32(_mm256_add_epi32(a2, half), shift);
    a3 = _mm256_srai_epi32(_mm256_add_epi32(a3, half), shift);
    const __m256i v01 = _mm256_packs_epi32(a0, a1);  // 0-7 and 16-23
    const __m256i v23 = _mm256_packs_epi32(a2, a3);  // 8-15 and 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(v01, v23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), _mm256_permute2x128_si256(v01, v23, 0x31));
}

__attribute__((target("avx2"))) void across_block_avx2(const int16_t* first, size_t stride, const int16_t* w,
                                                       uint32_t taps, int shift, uint8_t* o) {
    const __m256i zero = _mm256_setzero_si256();
    // Values 0-3 and 8-11, 4-7 and 12-15, 16-19 and 24-27, 20-23 and 28-31.
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (uint32_t k = 0; k < taps; k += 2) {
        const int16_t* s0 = first + size_t(k) * stride;
        const int16_t* s1 = second_row(s0, stride, k, taps);
        const __m256i pair = _mm256_set1_epi32(weight_pair(w, k, taps));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 16));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 16));
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), pair));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), pair));
    }
    const __m256i half = _mm256_set1_epi32(int32_t(1) << (shift - 1));
    a0 = _mm256_srai_epi32(_mm256_add_epi32(a0, half), shift);
    a1 = _mm256_srai_epi32(_mm256_add_epi32(a1, half), shift);
    a2 = _mm256_srai_epi32(_mm256_add_epi32(a2, half), shift);
    a3 = _mm256_srai_epi32(_mm256_add_epi32(a3, half), shift);
    const __m256i v01 = _mm256_packs_epi32(a0, a1);  // 0-15
    const __m256i v23 = _mm256_packs_epi32(a2, a3);  // 16-31
    // Bytes 0-7, 16-23, 8-15, 24-31: the middle quarters change places.
    const __m256i bytes = _mm256_packus_epi16(v01, v23);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute4x64_epi64(bytes, 0xD8));
}

void down_avx2(const uint8_t* src, size_t stride, const Taps& t, int shift, const Rows<int16_t>& out) {
    rows(src, stride, t, out, ToShort{shift}, [&](const uint8_t* first, const int16_t* w, int16_t* o) {
        down_block_avx2(first, stride, w, t.taps, shift, o);
    });
}

void across_avx2(const int16_t* src, size_t stride, const Taps& t, int shift, const Rows<uint8_t>& out) {
    rows(src, stride, t, out, ToByte{shift}, [&](const int16_t* first, const int16_t* w, uint8_t* o) {
        across_block_avx2(first, stride, w, t.taps, shift, o);
    });
}

#endif

}  // namespace

const std::vector<Kernel>& kernels() {
    static const std::vector<Kernel> list = [] {
        std::vector<Kernel> k{Kernel::Loops};
#if defined(__x86_64__)
        k.push_back(Kernel::Sse2);
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) k.push_back(Kernel::Avx2);
#endif
        return k;
    }();
    return list;
}

void down(Kernel kernel, const uint8_t* src, size_t stride, const Taps& taps, int shift, const Rows<int16_t>& out) {
    switch (kernel) {
#if defined(__x86_64__)
        case Kernel::Sse2: return down_sse2(src, stride, taps, shift, out);
        case Kernel::Avx2: return down_avx2(src, stride, taps, shift, out);
#endif
        default: return loops(src, stride, taps, out, ToShort{shift});
    }
}

void across(Kernel kernel, const int16_t* src, size_t stride, const Taps& taps, int shift, const Rows<uint8_t>& out) {
    switch (kernel) {
#if defined(__x86_64__)
        case Kernel::Sse2: return across_sse2(src, stride, taps, shift, out);
        case Kernel::Avx2: return across_avx2(src, stride, taps, shift, out);
#endif
        default: return loops(src, stride, taps, out, ToByte{shift});
    }
}

}  // namespace sorvalix::images::passes
