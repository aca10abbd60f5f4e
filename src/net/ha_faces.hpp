// What a display key that shows a Home Assistant entity looks like: by the
// connection's status and the entity's domain and state. The live hub calls
// it for every wanted entity while it holds the live-state lock.
#pragma once

#include "vocab/live_state.hpp"
#include "vocab/live_value.hpp"

#include <chrono>
#include <string_view>

namespace vestrel::net {

// An "event" entity rings for this long after its last state change.
inline constexpr std::chrono::seconds kHaEventRingSeconds{29};

live::LiveValue ha_entity_face(const live::LiveState& state, std::string_view entity_id,
                               std::chrono::steady_clock::time_point now);

}  // namespace vestrel::net
