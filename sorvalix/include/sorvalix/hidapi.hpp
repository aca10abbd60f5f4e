// The HID access layer on hidapi (hidraw on Linux, IOKit on macOS).
//
// Does: listing (an empty listing is no devices), finding a device again by
// its identity (hidapi's device path), opening, feature reports, output
// reports, input reports kept in order while nobody reads.
// Does not: per-entry listing errors (hidapi has none), several report ids.
//
// Threads: hidapi's calls on one device handle must never run at once (a
// call replaces the handle's error text), and a read that waits cannot be
// ended from outside except by a report or the device going away. So each
// connection opens the device twice: writes and feature reports go through
// one handle under its own lock and never wait for a read; the other handle
// belongs to the connection's I/O thread, which reads it in long slices and
// keeps what it reads for read_report. Closing ends waiting read_report
// calls and closes the output handle at once; the I/O thread closes the
// input handle when its read ends (a report, the device gone, or the slice
// over). Unplugging ends the I/O thread's read at once.
//
// Platforms: hidraw gives every open handle of a device each input report;
// on macOS hidapi opens devices without seizing them, as a seized device
// cannot be opened a second time, and queues the reports per handle.
//
// Serial numbers: hidapi gives an empty text for a device without one; that
// is a present, empty serial number. Only a serial number the layer cannot
// give at all (NULL) is absent.
//
// Descriptors: hidapi may open device nodes without close-on-exec. The
// layer marks them right after the opens and holds the lock it was given
// exclusively from the first open until the mark, so that a program started by
// code holding that lock shared never inherits a device.
#pragma once

#include "sorvalix/hid.hpp"

#include <memory>
#include <shared_mutex>
#include <string>

namespace sorvalix::hid {

// A hidapi layer that opens devices under exec_lock (see above). The lock
// must outlive the layer and its connections.
std::shared_ptr<HidBackend> hidapi_backend(std::shared_mutex& exec_lock);

// Converts a wide-character text from hidapi to UTF-8; characters that are
// no Unicode scalar values become U+FFFD. nullptr gives the empty text.
std::string utf8_from_wide(const wchar_t* text);

// Marks every open file descriptor of this process that refers to the file
// at path close-on-exec. Gives the number of descriptors found.
int mark_close_on_exec(const std::string& path);

}  // namespace sorvalix::hid
