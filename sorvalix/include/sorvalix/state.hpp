// Input reading: the InputStateReader with the last known states of the keys
// and knobs, and read_state_changes, which reads one input report, decodes
// it with the caller's decoder and gives the changes against those states.
#pragma once

#include "sorvalix/error.hpp"
#include "sorvalix/hid.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace sorvalix::state {

// What one input report says, as the decoder reads it. The variant index is
// the fixed variant number.
struct NoInput {
    bool operator==(const NoInput&) const = default;
};
struct KeyStates {  // true = pressed
    std::vector<bool> states;
    bool operator==(const KeyStates&) const = default;
};
struct KnobPressStates {  // true = pressed
    std::vector<bool> states;
    bool operator==(const KnobPressStates&) const = default;
};
struct KnobTurns {  // steps, one per knob
    std::vector<int8_t> steps;
    bool operator==(const KnobTurns&) const = default;
};
using RawInput = std::variant<NoInput, KeyStates, KnobPressStates, KnobTurns>;

// One change found against the last known states.
struct StateChange {
    enum class Kind : uint8_t { KeyPressed, KeyReleased, KnobPressed, KnobReleased, KnobTurned };
    Kind kind;
    uint8_t index;
    int8_t step = 0;  // KnobTurned only

    static StateChange key_pressed(uint8_t i) { return {Kind::KeyPressed, i, 0}; }
    static StateChange key_released(uint8_t i) { return {Kind::KeyReleased, i, 0}; }
    static StateChange knob_pressed(uint8_t i) { return {Kind::KnobPressed, i, 0}; }
    static StateChange knob_released(uint8_t i) { return {Kind::KnobReleased, i, 0}; }
    static StateChange knob_turned(uint8_t i, int8_t step) { return {Kind::KnobTurned, i, step}; }

    bool operator==(const StateChange&) const = default;
};

// The decoder: input code and state byte to a RawInput, or an error.
using Decoder = std::function<Result<RawInput>(uint8_t code, uint8_t state)>;

// Bytes of the buffer every input report is read into.
inline constexpr size_t input_report_size = 512;

// Longest time limit of a read; longer ones count as this.
inline constexpr std::chrono::milliseconds max_read_limit = std::chrono::seconds(946'080'000);

struct InputStateReader {
    struct States {
        std::vector<bool> key_states;
        std::vector<bool> knob_states;
    };

    std::mutex states_mutex;
    States states;  // guarded by states_mutex
    unsigned protocol_version = 0;
    // The device's input side.
    std::shared_ptr<hid::ConnectionSide> reader;
    // Keeps the device open while the reader lives.
    std::shared_ptr<hid::OpenLease> keep_open;
    Decoder decoder;
    bool keys_report_releases = false;
    bool knobs_report_releases = false;
};

// Reads one report into a zero-filled buffer of input_report_size bytes,
// holding the input side's lock. Without a time limit it waits until a
// report arrives. Gives the buffer, or nothing when the limit passed or the
// read delivered no bytes; a read error is HidError.
Result<std::optional<std::vector<uint8_t>>> read_input_timeout(
    InputStateReader& reader, std::optional<std::chrono::milliseconds> limit);

// Reads one report and gives the changes it makes, in ascending index order.
// Reports that do not begin with "ACK" give no changes; decoder errors and
// read errors leave the states as they were.
Result<std::vector<StateChange>> read_state_changes(
    const std::shared_ptr<InputStateReader>& reader,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The same two reads for a caller that must not keep the device open, such
// as a thread that waits for input on behalf of the reader's owner: the
// reader is held while a report is examined, not while the read waits. When
// the owner drops the reader and its Device, the device closes at once and
// a read that waits ends with HidError; so does a read on a reader that is
// gone.
Result<std::optional<std::vector<uint8_t>>> read_input_timeout(
    const std::weak_ptr<InputStateReader>& reader, std::optional<std::chrono::milliseconds> limit);
Result<std::vector<StateChange>> read_state_changes(
    const std::weak_ptr<InputStateReader>& reader,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace sorvalix::state
