/*
 * Checks the window icon at each stage: the size it is fitted to, the decoded picture or empty
 * result for a given executable path, and the resampling of pixels.
 */
#include "gui/frame/window_icon.hpp"

#include <gtest/gtest.h>

namespace vestrel::gui {
namespace {

TEST(WindowIcon, FitsWithin256KeepingTheAspect) {
    struct Case {
        uint32_t w, h;
        IconSize want;
    };
    // The longer side becomes 256 and the other is scaled and rounded: 257x100 gives 99.6, so 100.
    // 1000x1 would round to 0 and is held at 1, but a zero side gives 0x0.
    const Case cases[] = {
        {1024, 1024, {256, 256}}, {256, 256, {256, 256}}, {300, 150, {256, 128}}, {150, 300, {128, 256}},
        {100, 50, {256, 128}},    {1000, 1, {256, 1}},    {3, 1000, {1, 256}},    {257, 100, {256, 100}},
        {0, 10, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_icon_size(c.w, c.h), c.want) << c.w << "x" << c.h;
    }
}

TEST(WindowIcon, TheEmbeddedPictureArrivesAs256Square) {
    IconImage icon = window_icon("/usr/local/bin/vestrel", WINDOW_ICON_PNG);
    ASSERT_EQ(icon.width, 256u);
    ASSERT_EQ(icon.height, 256u);
    ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
    // Transparent corner, opaque dark body in the middle of the lower half.
    EXPECT_EQ(icon.rgba[3], 0);
    // Row 200, column 128, four bytes per pixel; adding 3 reaches the alpha byte.
    size_t mid = (size_t(200) * 256 + 128) * 4;
    EXPECT_EQ(icon.rgba[mid + 3], 255);
}

TEST(WindowIcon, EmptyInsideABundleOrWhenTheDataIsNoPicture) {
    EXPECT_TRUE(window_icon("/Applications/vestrel.app/Contents/MacOS/vestrel", WINDOW_ICON_PNG).empty());
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(window_icon("/usr/bin/vestrel", junk).empty());
    // Contents/Resources does not count as running from the bundle.
    EXPECT_FALSE(runs_from_bundle("/Applications/vestrel.app/Contents/Resources/x"));
}

TEST(WindowIcon, TriangleFilterKeepsAUniformPictureUniform) {
    IconImage src{300, 150, {}};
    for (uint32_t i = 0; i < 300 * 150; ++i) src.rgba.insert(src.rgba.end(), {10, 200, 30, 255});
    IconImage out = resize_triangle(src, 256, 128);
    ASSERT_EQ(out.rgba.size(), 256u * 128u * 4u);
    // Filter weights that did not sum to one would shift these bytes, most likely along the edges.
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        ASSERT_EQ(out.rgba[i], 10);
        ASSERT_EQ(out.rgba[i + 1], 200);
        ASSERT_EQ(out.rgba[i + 3], 255);
    }
}

}  // namespace
}  // namespace vestrel::gui
