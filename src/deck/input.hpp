// The input decoder of the supported controllers: decode_input_report maps
// an input code and its state byte to the library's RawInput, with a raw echo
// of every code for the probe command.
#pragma once

#include <sorvalix/state.hpp>

#include <atomic>
#include <cstdint>

namespace vestrel::deck {

// Process-wide; when set, decode_input_report first prints
// "    roh: Code 0x{:02x}, Zustand {}" to standard output. Only ever switched on.
extern std::atomic<bool> raw_input_echo;

// Key inputs (six display keys, then three buttons) and knobs.
inline constexpr unsigned key_input_count = 9;
inline constexpr unsigned knob_count = 3;

// The decoder for every input reader of the program; BadData for a code
// outside the table.
sorvalix::Result<sorvalix::state::RawInput> decode_input_report(uint8_t code, uint8_t state);

}  // namespace vestrel::deck
