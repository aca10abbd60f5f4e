/*
 * Checks the conversions from float to integer at their edges: halves go away from zero, values
 * out of range stop at the limits of the target type, and NaN becomes 0.
 */
#include "render/numeric.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vestrel::render {
namespace {

TEST(Numeric, NearestRoundsHalvesAwayFromZero) {
    EXPECT_EQ(nearest(2.5f), 3.0f);
    EXPECT_EQ(nearest(-2.5f), -3.0f);
    EXPECT_EQ(nearest(0.5f), 1.0f);
    EXPECT_EQ(nearest(1.49f), 1.0f);
}

TEST(Numeric, PixelCoordinatesSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(to_pixel(nan), 0);
    EXPECT_EQ(to_pixel(39.5f), 40);
    // A half below zero moves down to -1; floor(x + 0.5) would give 0 here.
    EXPECT_EQ(to_pixel(-0.5f), -1);
    // 1e10 lies above INT32_MAX (2147483647), and a plain cast of such a float is undefined
    // behaviour, so the limit has to be applied before the cast.
    EXPECT_EQ(to_pixel(1e10f), INT32_MAX);
    EXPECT_EQ(to_pixel(inf), INT32_MAX);
    EXPECT_EQ(to_pixel(-1e10f), INT32_MIN);
    EXPECT_EQ(to_pixel(-inf), INT32_MIN);
}

TEST(Numeric, PictureSizesSaturate) {
    EXPECT_EQ(to_size(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(to_size(64.8f), 65u);
    EXPECT_EQ(to_size(-3.0f), 0u);
    EXPECT_EQ(to_size(1e12f), UINT32_MAX);
}

TEST(Numeric, ChannelsAreLimited) {
    EXPECT_EQ(to_channel(127.5f), 128);
    EXPECT_EQ(to_channel(-4.0f), 0);
    EXPECT_EQ(to_channel(300.0f), 255);
    EXPECT_EQ(to_channel(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace vestrel::render
