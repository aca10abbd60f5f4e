/*
 * Renders a library error through display() into a fixed German sentence, so a caller that needs
 * the error's kind must look at it before wrapping it.
 */
#include "deck/errors.hpp"

namespace vestrel::deck {

Error usb_error(sorvalix::SorvalixError error) {
    return Error::msg(fmt::format("USB-Kommunikation fehlgeschlagen: {}", error.display()));
}

Error hid_list_error(const sorvalix::HidLayerError& error) {
    return Error::msg(fmt::format("HID-Geräte lassen sich nicht auflisten: {}", error.display()));
}

Error image_convert_error(const sorvalix::ImageCodecError& error) {
    return Error::msg(fmt::format("Bild ließ sich nicht umwandeln: {}", error.display()));
}

}  // namespace vestrel::deck
