// The HID access layer on hidapi (hidraw on Linux, IOKit on macOS).
//
// hidapi is blocking and only reads may run beside other calls on the same
// handle: each connection has one reader thread that reads with a short time
// limit and keeps the reports for read_report; the thread is joined before
// the handle is closed. An empty listing is no devices; the identity is
// hidapi's device path; an empty serial number counts as absent.
#pragma once

#include "sorvalix/hid.hpp"

#include <memory>
#include <string>

namespace sorvalix::hid {

// The process-wide hidapi layer.
std::shared_ptr<HidBackend> hidapi_backend();

// Converts a wide-character text from hidapi to UTF-8; characters that are
// no Unicode scalar values become U+FFFD. nullptr gives the empty text.
std::string utf8_from_wide(const wchar_t* text);

// Marks every open file descriptor of this process that refers to the file
// at path close-on-exec. Gives the number of descriptors found.
int mark_close_on_exec(const std::string& path);

}  // namespace sorvalix::hid
