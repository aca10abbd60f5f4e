/*
 * Checks helpers of the device commands on plain data, with no device involved. The probe image is
 * examined pixel by pixel for border, background and label, the acknowledgement test works on byte
 * sequences, and the last test covers rounding. The image test also saves its six pictures for
 * people to look at.
 */
#include "app/device_commands.hpp"

#include <gtest/gtest.h>

#include <array>
#include "test_support.hpp"

namespace vestrel::app {
namespace {

// Pixels lie row by row with three bytes each: in an image 144 wide, (1, 2) starts at byte (2 *
// 144 + 1) * 3 = 867. The position must lie inside the image, as nothing is checked here.
std::array<uint8_t, 3> at(const render::RgbImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
    return {p[0], p[1], p[2]};
}

TEST(ProbeTestImage, NumberOnItsColourWithAWhiteBorder) {
    auto font = render::load_label_font(std::nullopt);
    ASSERT_TRUE(font.ok()) << fmt::format("{:#}", font.error());
    // Indexed by key, so the order of the colours is part of the expectation.
    const std::array<std::array<uint8_t, 3>, 6> colours = {{
        {255, 69, 58}, {255, 159, 10}, {255, 214, 10}, {48, 209, 88}, {10, 132, 255}, {191, 90, 242}}};
    const std::array<uint8_t, 3> white = {255, 255, 255};
    for (unsigned key = 0; key < 6; ++key) {
        const auto img = probe_test_image(*font, key);
        ASSERT_EQ(img.width, 144u);
        ASSERT_EQ(img.height, 144u);
        for (uint32_t i = 0; i < 144; ++i) {
            // The outermost and innermost lines of a border five pixels wide: 0 and 4 on one side,
            // 139 and 143 on the other. Pixels 5 and 138 are therefore the first ones inside.
            for (uint32_t d : {0u, 4u, 139u, 143u}) {
                ASSERT_EQ(at(img, i, d), white) << key << " " << i << " " << d;
                ASSERT_EQ(at(img, d, i), white) << key << " " << i << " " << d;
            }
        }
        // Inside the border, the corners show the background.
        EXPECT_EQ(at(img, 5, 5), colours[key]);
        EXPECT_EQ(at(img, 138, 138), colours[key]);
        // The label is drawn: some pixel in the middle is white.
        bool label = false;
        // Stays well inside the border, so a white pixel found here can only come from the label.
        for (uint32_t y = 40; y < 104 && !label; ++y) {
            for (uint32_t x = 40; x < 104 && !label; ++x) label = at(img, x, y) == white;
        }
        EXPECT_TRUE(label) << key;
    }
    // A look at them, for people.
    for (unsigned key = 0; key < 6; ++key) render::test::save_png(fmt::format("probe_key_{}", key + 1), probe_test_image(*font, key));
}

TEST(LogoAck, OnlyTheAcknowledgementCounts) {
    const std::vector<uint8_t> ack = {0x41, 0x43, 0x4B, 0x00, 0x00, 0x4F, 0x4B};
    EXPECT_TRUE(is_boot_ack(ack));
    std::vector<uint8_t> longer = ack;
    longer.resize(512, 0);
    EXPECT_TRUE(is_boot_ack(longer));
    // One byte short of the full sequence is not enough, while zeros after it do no harm.
    EXPECT_FALSE(is_boot_ack(std::span(ack).first(6)));
    std::vector<uint8_t> input(512, 0);
    // Starts with the same three bytes but has zeros at indexes 5 and 6, so a check of the
    // beginning alone would accept it wrongly.
    input[0] = 'A', input[1] = 'C', input[2] = 'K', input[9] = 0x01;
    EXPECT_FALSE(is_boot_ack(input));
}

// 45,000 / 1,024 is about 43.9 and gives 44, whereas 153,600 is exactly 150 * 1,024 and stays 150.
// Zero stays zero.
TEST(LogoAck, KilobytesRoundUp) {
    EXPECT_EQ(kilobytes_rounded_up(153'600), 150u);
    EXPECT_EQ(kilobytes_rounded_up(45'000), 44u);
    EXPECT_EQ(kilobytes_rounded_up(1'024), 1u);
    EXPECT_EQ(kilobytes_rounded_up(1'025), 2u);
    EXPECT_EQ(kilobytes_rounded_up(0), 0u);
}

}  // namespace
}  // namespace vestrel::app
