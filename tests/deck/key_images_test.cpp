// Key images through the device layer: the model's format, one flush with one
// STP, and the images as the device receives them.
#include "deck_fixture.hpp"

#include <set>

namespace vestrel::deck {
namespace {

using sorvalix::images::Image;
using sorvalix::images::ImageFormat;

// Decodes the JPEG bytes collected from the data reports. A failed decode is recorded as a test
// failure and gives an empty image, so callers check the size before they trust pixels.
Image received(const sim::WireEvent& e) {
    auto img = sorvalix::images::decode_image(e.data, ImageFormat::Jpeg);
    EXPECT_TRUE(img.ok());
    return img.ok() ? sorvalix::images::to_rgb8(*img) : Image{};
}

using KeyImagesTest = DeckTest;

// Versions 1 and 2 share one format; version 3 differs in its size and in the third value.
TEST(KeyImageFormat, FollowsTheProtocolVersion) {
    EXPECT_EQ(key_image_format(1), (sorvalix::images::KeyImageFormat{60, 60, 0, 0, 2}));
    EXPECT_EQ(key_image_format(2), (sorvalix::images::KeyImageFormat{60, 60, 0, 0, 2}));
    EXPECT_EQ(key_image_format(3), (sorvalix::images::KeyImageFormat{64, 64, 1, 0, 2}));
}

TEST_F(KeyImagesTest, ProtocolTwoGetsUnturnedSixtyPixelJpegs) {
    Deck deck = connect(sim::akp03e());
    const Image face = sim::quadrant_picture(144, 144, sim::red, sim::green, sim::blue, sim::white);
    ASSERT_TRUE(set_key_image(deck, 0, face));
    ASSERT_TRUE(flush_images(deck));
    const auto log = sim->wire(1024);
    ASSERT_TRUE(log.problems.empty()) << ::testing::PrintToString(log.problems);
    // Two events come before the image, so the picture is event 2 and the closing STP event 3.
    ASSERT_EQ(log.events.size(), 4u);
    const auto& bat = log.events[2];
    EXPECT_EQ(bat.key_byte, 1);
    // Division rounded up: 1024 bytes need (1024 + 1023) / 1024 = 1 report, 1025 bytes need 2.
    EXPECT_EQ(bat.data_reports, (bat.data.size() + 1023) / 1024);
    const Image img = received(bat);
    ASSERT_EQ(img.width, 60u);
    ASSERT_EQ(img.height, 60u);
    // The quarters meet at pixel 30, so points 8 pixels from the edges lie well inside one colour.
    // The tolerance allows for JPEG loss.
    EXPECT_TRUE(sim::near_colour(sim::pixel_at(img, 8, 8), sim::red, 40));
    EXPECT_TRUE(sim::near_colour(sim::pixel_at(img, 52, 8), sim::green, 40));
    EXPECT_TRUE(sim::near_colour(sim::pixel_at(img, 8, 52), sim::blue, 40));
    EXPECT_EQ(log.events[3].text, "STP");
}

TEST_F(KeyImagesTest, ProtocolThreeGetsTurnedSixtyFourPixelJpegs) {
    Deck deck = connect(sim::akp03e_rev2());
    const Image face = sim::quadrant_picture(144, 144, sim::red, sim::green, sim::blue, sim::white);
    ASSERT_TRUE(set_key_image(deck, 5, face));
    ASSERT_TRUE(flush_images(deck));
    const auto log = sim->wire(1024);
    ASSERT_EQ(log.events.size(), 4u);
    // The wire counts keys from 1: index 5 travels as 6.
    EXPECT_EQ(log.events[2].key_byte, 6);
    const Image img = received(log.events[2]);
    ASSERT_EQ(img.width, 64u);
    // The face's top-left corner ends at the top-right.
    EXPECT_TRUE(sim::near_colour(sim::pixel_at(img, 56, 8), sim::red, 40));
    // Blue was the bottom-left quarter. Together with red moving to the top right, this shows a
    // quarter turn clockwise and rules out a mere mirroring.
    EXPECT_TRUE(sim::near_colour(sim::pixel_at(img, 8, 8), sim::blue, 40));
}

TEST_F(KeyImagesTest, OnlyTheLastImageOfAKeyIsSent) {
    Deck deck = connect(sim::akp03e());
    ASSERT_TRUE(set_key_image(deck, 2, sim::solid_picture(144, 144, sim::red)));
    // Replaces the waiting image of key 2, so the flush below still has a single image to send and
    // the event count stays at 4.
    ASSERT_TRUE(set_key_image(deck, 2, sim::solid_picture(144, 144, sim::blue)));
    ASSERT_TRUE(flush_images(deck));
    const auto log = sim->wire(1024);
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(log.events[2].key_byte, 3);
    EXPECT_TRUE(sim::near_colour(sim::pixel_at(received(log.events[2]), 30, 30), sim::blue, 10));
}

TEST_F(KeyImagesTest, SixKeysGoInOneFlushWithOneStp) {
    Deck deck = connect(sim::akp03e());
    // The red value tells the keys apart: 40 times the index runs from 0 to 200 and so fits a
    // byte.
    for (uint8_t k = 0; k < 6; ++k) ASSERT_TRUE(set_key_image(deck, k, sim::solid_picture(144, 144, {uint8_t(40 * k), 0, 0})));
    ASSERT_TRUE(flush_images(deck));
    const auto log = sim->wire(1024);
    ASSERT_TRUE(log.problems.empty()) << ::testing::PrintToString(log.problems);
    ASSERT_EQ(log.events.size(), 2u + 6 + 1);
    std::set<uint8_t> keys;
    for (size_t i = 2; i < 8; ++i) {
        const auto& e = log.events[i];
        ASSERT_EQ(e.kind, sim::WireEvent::Kind::KeyImage);
        keys.insert(e.key_byte);
        // Each key shows its own colour, whatever the order.
        EXPECT_NEAR(sim::pixel_at(received(e), 30, 30)[0], 40 * (e.key_byte - 1), 6);
    }
    // Six insertions giving exactly these six values also prove that no key was sent twice.
    EXPECT_EQ(keys, (std::set<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(log.events.back().text, "STP");
    // A second flush without new images sends nothing.
    const size_t before = sim->writes().size();
    ASSERT_TRUE(flush_images(deck));
    EXPECT_EQ(sim->writes().size(), before);
}

TEST_F(KeyImagesTest, NothingReachesTheDeviceBeforeTheFlush) {
    Deck deck = connect(sim::akp03e());
    ASSERT_TRUE(keep_alive(deck));
    // Drops what connecting and keep_alive wrote, so that any write found afterwards must come
    // from set_key_image.
    sim->clear_writes();
    ASSERT_TRUE(set_key_image(deck, 1, sim::solid_picture(144, 144, sim::red)));
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(KeyImagesTest, AnUnconvertiblePictureIsTheUsbErrorWithTheImageError) {
    Deck deck = connect(sim::akp03e());
    // The conversion happens when the image is set, so an empty picture fails here already and
    // needs no flush.
    auto s = set_key_image(deck, 0, Image{});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(fmt::format("{:#}", s.error()),
              R"(USB-Kommunikation fehlgeschlagen: ImageError(ImageCodecError { kind: Parameter, message: "das Bild ist leer" }))");
}

TEST_F(KeyImagesTest, AFailedFlushIsTheUsbError) {
    Deck deck = connect(sim::akp03e());
    ASSERT_TRUE(set_key_image(deck, 0, sim::solid_picture(144, 144, sim::red)));
    sim->fail_write_at(2);  // the first data report
    auto s = flush_images(deck);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(fmt::format("{:#}", s.error()),
              R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "sim: write failed" }))");
    // A failed flush also empties the cache. The image is not sent by a later flush unless it is
    // set again.
    EXPECT_TRUE(deck.connection.image_cache->images.empty());
}

}  // namespace
}  // namespace vestrel::deck
