// Rounding and conversions of the key geometry: nearest with halves away from
// zero, and saturating float-to-integer conversions (a non-number gives 0).
#pragma once

#include <cmath>
#include <cstdint>

namespace vestrel::render {

// v rounded to the nearest integer, halves away from zero.
inline float nearest(float v) { return std::round(v); }

// nearest(v) as a pixel coordinate: saturates at the limits of int32_t.
inline int32_t to_pixel(float v) {
    if (std::isnan(v)) return 0;
    const float r = nearest(v);
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// nearest(v) as a picture size: saturates at the limits of uint32_t.
inline uint32_t to_size(float v) {
    if (std::isnan(v)) return 0;
    const float r = nearest(v);
    if (r >= 4294967296.0f) return UINT32_MAX;
    if (r <= 0.0f) return 0;
    return static_cast<uint32_t>(r);
}

// A float channel value rounded and limited to 0...255.
inline uint8_t to_channel(float v) {
    if (std::isnan(v)) return 0;
    const float r = nearest(v);
    if (r <= 0.0f) return 0;
    if (r >= 255.0f) return 255;
    return static_cast<uint8_t>(r);
}

}  // namespace vestrel::render
