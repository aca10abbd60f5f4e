/*
 * Checks that the wrappers for USB, listing and picture errors fold a library error into one
 * German sentence that already holds the cause's text.
 */
#include "deck/errors.hpp"

#include <gtest/gtest.h>

namespace vestrel::deck {
namespace {

using sorvalix::SorvalixError;

TEST(DeviceErrors, WrappersKeepOnlyTheirText) {
    struct Row {
        Error error;
        const char* text;
    };
    // The USB rows print the inner error with its kind, while the listing and picture rows take
    // just its message: "kaputt" appears without its kind Encoding.
    const Row table[] = {
        {usb_error(SorvalixError(SorvalixError::Kind::BadData)), "USB-Kommunikation fehlgeschlagen: BadData"},
        {usb_error(SorvalixError(SorvalixError::Kind::DeviceNotFoundError)),
         "USB-Kommunikation fehlgeschlagen: DeviceNotFoundError"},
        {usb_error(SorvalixError::hid(sorvalix::HidLayerError{"Broken pipe"})),
         R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "Broken pipe" }))"},
        {hid_list_error(sorvalix::HidLayerError{"Failed to get devices"}),
         "HID-Geräte lassen sich nicht auflisten: Failed to get devices"},
        {image_convert_error(sorvalix::ImageCodecError{sorvalix::ImageCodecError::Kind::Encoding, "kaputt"}),
         "Bild ließ sich nicht umwandeln: kaputt"},
    };
    for (const Row& r : table) {
        EXPECT_EQ(fmt::format("{}", r.error), r.text);
        // No cause stands behind the text: "{:#}" shows the same.
        EXPECT_EQ(fmt::format("{:#}", r.error), r.text);
        // A second link would make the alternate form print the cause twice.
        EXPECT_EQ(r.error.chain.size(), 1u);
    }
}

}  // namespace
}  // namespace vestrel::deck
