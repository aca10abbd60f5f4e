/*
 * Fixes the texts and the numeric order of SorvalixError, through display(), debug() and fmt. A
 * kind without payload prints its bare name in every form, while the hid and image factories wrap
 * a lower layer's error and show that error's debug text inside their own.
 */
#include <sorvalix/error.hpp>

#include <gtest/gtest.h>

namespace {

using sorvalix::HidLayerError;
using sorvalix::ImageCodecError;
using sorvalix::SorvalixError;
using K = SorvalixError::Kind;

TEST(SorvalixError, VariantsWithoutPayloadDisplayTheirName) {
    // Nine of the eleven kinds; HidError and ImageError carry a payload and have tests of their
    // own.
    const std::pair<K, const char*> table[] = {
        {K::WatcherAlreadyInitialized, "WatcherAlreadyInitialized"},
        {K::DeviceNotFoundError, "DeviceNotFoundError"},
        {K::InvalidDeviceError, "InvalidDeviceError"},
        {K::PoisonError, "PoisonError"},
        {K::NoScreen, "NoScreen"},
        {K::InvalidKeyIndex, "InvalidKeyIndex"},
        {K::UnrecognizedPID, "UnrecognizedPID"},
        {K::UnsupportedOperation, "UnsupportedOperation"},
        {K::BadData, "BadData"},
    };
    for (const auto& [kind, name] : table) {
        const SorvalixError e(kind);
        EXPECT_EQ(e.display(), name);
        EXPECT_EQ(e.debug(true), name);
        EXPECT_EQ(fmt::format("{}", e), name);
        EXPECT_EQ(fmt::format("{:#}", e), name);
    }
}

TEST(SorvalixError, VariantOrderIsFixed) {
    // Checks both ends and the two kinds with payload, so a kind inserted or moved between them
    // shifts a number and fails here.
    EXPECT_EQ(int(K::WatcherAlreadyInitialized), 0);
    EXPECT_EQ(int(K::HidError), 3);
    EXPECT_EQ(int(K::ImageError), 4);
    EXPECT_EQ(int(K::BadData), 10);
}

TEST(SorvalixError, HidErrorShowsTheLayersDebugTextInParentheses) {
    const auto e = SorvalixError::hid(HidLayerError{"Failed to get devices"});
    EXPECT_EQ(e.kind(), K::HidError);
    EXPECT_EQ(e.display(), R"(HidError(HidLayerError { message: "Failed to get devices" }))");
    // The alternate display is the same single line, and other flags are
    // ignored as well.
    EXPECT_EQ(fmt::format("{:#}", e), e.display());
    // The width of 200 adds no padding.
    EXPECT_EQ(fmt::format("{:>200}", e), e.display());
    EXPECT_EQ(fmt::format("[{:<3}]", SorvalixError(K::BadData)), "[BadData]");
    // debug(true) puts each level on its own lines, indented by four spaces, with a comma after
    // each field and nested value.
    EXPECT_EQ(e.debug(true),
              "HidError(\n"
              "    HidLayerError {\n"
              "        message: \"Failed to get devices\",\n"
              "    },\n"
              ")");
    ASSERT_NE(e.hid_error(), nullptr);
    EXPECT_EQ(e.hid_error()->display(), "Failed to get devices");
}

TEST(SorvalixError, ImageErrorShowsTheCodecsDebugText) {
    const auto e = SorvalixError::image(ImageCodecError{ImageCodecError::Kind::Encoding, "kaputt"});
    // The kind is printed as a bare name, and only the message is quoted.
    EXPECT_EQ(e.display(), R"(ImageError(ImageCodecError { kind: Encoding, message: "kaputt" }))");
    EXPECT_EQ(e.debug(true),
              "ImageError(\n"
              "    ImageCodecError {\n"
              "        kind: Encoding,\n"
              "        message: \"kaputt\",\n"
              "    },\n"
              ")");
}

TEST(SorvalixError, DebugTextsEscapeQuotesAndControls) {
    EXPECT_EQ(sorvalix::debug_quoted("a\"b\\c\nd\te\x01 ä"), R"("a\"b\\c\nd\te\u{1} ä")");
    EXPECT_EQ(HidLayerError{"x\"y"}.debug(), R"(HidLayerError { message: "x\"y" })");
    EXPECT_EQ(HidLayerError{"x\"y"}.display(), "x\"y");
}

}  // namespace
