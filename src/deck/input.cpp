/*
 * Turns one input code and its state byte into a RawInput through a fixed switch. Small helpers
 * build a full-length vector in which only the reported control differs from rest, so a report
 * says nothing about other controls held at the same time.
 */
#include "deck/input.hpp"

#include <fmt/format.h>

namespace vestrel::deck {

std::atomic<bool> raw_input_echo{false};

namespace {

using namespace sorvalix::state;

// The index is not range-checked; the switch passes only 0 to 8.
RawInput key(size_t index, bool pressed) {
    KeyStates k{std::vector<bool>(key_input_count, false)};
    k.states[index] = pressed;
    return k;
}

RawInput knob_press(size_t index, bool pressed) {
    KnobPressStates k{std::vector<bool>(knob_count, false)};
    k.states[index] = pressed;
    return k;
}

RawInput turn(size_t index, int8_t step) {
    KnobTurns t{std::vector<int8_t>(knob_count, 0)};
    t.steps[index] = step;
    return t;
}

}  // namespace

sorvalix::Result<RawInput> decode_input_report(uint8_t code, uint8_t state) {
    if (raw_input_echo.load()) fmt::print("    roh: Code 0x{:02x}, Zustand {}\n", code, state);
    // Any nonzero state counts as pressed; turn codes ignore it, their direction lies in the code.
    const bool pressed = state != 0;
    switch (code) {
        case 0x00: return RawInput(KeyStates{std::vector<bool>(key_input_count, false)});
        // Code 0x01 gives index 0 and 0x06 gives index 5.
        case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: return key(code - 1, pressed);
        case 0x25: return key(6, pressed);
        case 0x30: return key(7, pressed);
        case 0x31: return key(8, pressed);
        case 0x33: return knob_press(0, pressed);
        case 0x35: return knob_press(1, pressed);
        // Knob codes are not in index order: 0x34 is the third knob, 0x35 the second.
        case 0x34: return knob_press(2, pressed);
        case 0x90: return turn(0, -1);
        case 0x91: return turn(0, +1);
        case 0x50: return turn(1, -1);
        case 0x51: return turn(1, +1);
        case 0x60: return turn(2, -1);
        case 0x61: return turn(2, +1);
        default: return sorvalix::SorvalixError(sorvalix::SorvalixError::Kind::BadData);
    }
}

}  // namespace vestrel::deck
