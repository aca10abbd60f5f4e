// Reading input reports and comparing them with the last known states.
#include "sorvalix/state.hpp"

#include <algorithm>
#include <type_traits>

namespace sorvalix::state {

namespace {

// One report from the input side, read while holding its lock.
Result<std::optional<std::vector<uint8_t>>> read_from(hid::ConnectionSide& side,
                                                      std::optional<std::chrono::milliseconds> limit) {
    // A limit above max_read_limit is cut down to it. An absent limit stays absent and is handed
    // on as such.
    if (limit) limit = std::min(*limit, max_read_limit);
    // The buffer starts zeroed and keeps its full size whatever the read returns, so the tail of a
    // shorter report reads as zero and later code can index by fixed offsets.
    std::vector<uint8_t> buffer(input_report_size, 0x00);
    // The lambda bounds the lock to the read itself, so the mutex is free again before the result
    // is looked at.
    hid::HidResult<size_t> n = [&] {
        std::lock_guard lock(side.mutex);
        return side.connection->read_report(buffer, limit);
    }();
    if (!n) return SorvalixError::hid(std::move(n).error());
    // Zero bytes means that no report came. That is an empty optional and not an error, so callers
    // can simply read again.
    if (*n == 0) return std::optional<std::vector<uint8_t>>{};
    return std::optional<std::vector<uint8_t>>{std::move(buffer)};
}

SorvalixError reader_gone() { return SorvalixError::hid(HidLayerError{"Input reader dropped"}); }

// Compares new pressed states with the known ones. Without releases every
// pressed entry gives a press and a release at once.
void compare(std::vector<bool>& known, const std::vector<bool>& now, bool reports_releases,
             StateChange::Kind pressed, StateChange::Kind released, std::vector<StateChange>& out) {
    // An entry that exists in just one of the two vectors gives no change, so a differing length
    // cannot index past either end.
    const size_t n = std::min(known.size(), now.size());
    for (size_t i = 0; i < n; ++i) {
        const auto index = static_cast<uint8_t>(i);
        if (reports_releases) {
            // With known {0, 1} and now {1, 1}, this branch gives one press for index 0. The
            // branch without releases ignores the known states and gives a press and a release for
            // both indexes.
            if (now[i] != known[i]) out.push_back({now[i] ? pressed : released, index, 0});
        } else if (now[i]) {
            out.push_back({pressed, index, 0});
            out.push_back({released, index, 0});
        }
    }
    // Taken over after the loop, which still needs the old values. This also adopts the new
    // length.
    known = now;
}

// The changes one report makes to the reader's states.
Result<std::vector<StateChange>> changes_from(InputStateReader& reader, const std::vector<uint8_t>& report) {
    // With protocol version 0 each report is accepted. For other versions a report without the
    // leading "ACK" is dropped as no change, not reported as an error.
    const bool accepted =
        reader.protocol_version == 0 || (report[0] == 'A' && report[1] == 'C' && report[2] == 'K');
    if (!accepted) return std::vector<StateChange>{};

    const uint8_t code = report[9];
    // A device that sends no key releases has no use for the state byte, so the decoder is told 1
    // for each report.
    const uint8_t state = reader.keys_report_releases ? report[10] : 1;
    auto decoded = reader.decoder(code, state);
    if (!decoded) return std::move(decoded).error();

    std::vector<StateChange> changes;
    // Locked after decoding, so a decoder error leaves the states untouched. The lock covers both
    // comparison and update, so two threads cannot compare against the same old states.
    std::lock_guard lock(reader.states_mutex);
    auto& known = reader.states;
    std::visit(
        [&](const auto& input) {
            using T = std::decay_t<decltype(input)>;
            if constexpr (std::is_same_v<T, KeyStates>) {
                compare(known.key_states, input.states, reader.keys_report_releases,
                        StateChange::Kind::KeyPressed, StateChange::Kind::KeyReleased, changes);
            } else if constexpr (std::is_same_v<T, KnobPressStates>) {
                compare(known.knob_states, input.states, reader.knobs_report_releases,
                        StateChange::Kind::KnobPressed, StateChange::Kind::KnobReleased, changes);
            } else if constexpr (std::is_same_v<T, KnobTurns>) {
                // Turns are relative steps and have no known state to compare with. Steps {0, -1,
                // 2} give one change for knob 1 and one for knob 2.
                for (size_t i = 0; i < input.steps.size(); ++i) {
                    if (input.steps[i] != 0) {
                        changes.push_back(StateChange::knob_turned(static_cast<uint8_t>(i), input.steps[i]));
                    }
                }
            }
        },
        decoded.value());
    return changes;
}

}  // namespace

// The reader's input side must be set here, as it is dereferenced without a check.
Result<std::optional<std::vector<uint8_t>>> read_input_timeout(InputStateReader& reader,
                                                               std::optional<std::chrono::milliseconds> limit) {
    return read_from(*reader.reader, limit);
}

Result<std::optional<std::vector<uint8_t>>> read_input_timeout(const std::weak_ptr<InputStateReader>& reader,
                                                               std::optional<std::chrono::milliseconds> limit) {
    // The input side, without the reader's hold on the open device.
    std::shared_ptr<hid::ConnectionSide> side;
    // The strong reference ends with this statement, so a read that blocks for long keeps just the
    // input side alive.
    if (auto held = reader.lock()) side = held->reader;
    if (!side) return reader_gone();
    return read_from(*side, limit);
}

Result<std::vector<StateChange>> read_state_changes(const std::shared_ptr<InputStateReader>& reader,
                                                    std::optional<std::chrono::milliseconds> limit) {
    auto read = read_input_timeout(*reader, limit);
    if (!read) return std::move(read).error();
    if (!read->has_value()) return std::vector<StateChange>{};
    return changes_from(*reader, **read);
}

Result<std::vector<StateChange>> read_state_changes(const std::weak_ptr<InputStateReader>& reader,
                                                    std::optional<std::chrono::milliseconds> limit) {
    auto read = read_input_timeout(reader, limit);
    if (!read) return std::move(read).error();
    if (!read->has_value()) return std::vector<StateChange>{};
    // The reader may have been destroyed during the read, so it is locked a second time. If it is
    // gone, the report just read is discarded and the caller gets the error.
    const auto held = reader.lock();
    if (!held) return reader_gone();
    return changes_from(*held, **read);
}

}  // namespace sorvalix::state
