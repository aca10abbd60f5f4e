// The program's texts for failures of the device library and of the two
// layers below it: usb_error, hid_list_error and image_convert_error. Each
// keeps the text alone; nothing of the wrapped error stays behind as a cause.
#pragma once

#include "core/error.hpp"

#include <sorvalix/error.hpp>

namespace vestrel::deck {

// "USB-Kommunikation fehlgeschlagen: {}" with the library error's display text.
Error usb_error(sorvalix::SorvalixError error);

// "HID-Geräte lassen sich nicht auflisten: {}" with the HID layer's text.
Error hid_list_error(const sorvalix::HidLayerError& error);

// "Bild ließ sich nicht umwandeln: {}" with the image codec's text.
Error image_convert_error(const sorvalix::ImageCodecError& error);

}  // namespace vestrel::deck
