// The shared record of everything a key can show from outside the Mac's
// audio system (LiveState, behind one mutex), shared by the engine's live
// hub, the poller and its jobs, and the Home Assistant connection.
//
// Holders copy what they need and release the lock before any input or
// output, before spawning and before calling a notifier. The lock order is
// LiveState before ObsState; nothing takes them the other way round.
#pragma once

#include "vocab/live_value.hpp"
#include "vocab/service_types.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vestrel::live {

// The last known state of one Home Assistant entity.
struct HaState {
    std::string state;
    // When the last state_changed event for it was seen; none for states
    // loaded by the initial state list.
    std::optional<std::chrono::steady_clock::time_point> changed_at;
    nlohmann::json attributes;  // normally an object
    bool operator==(const HaState&) const = default;
};

inline constexpr uint8_t kScreenUnlocked = 0;
inline constexpr uint8_t kScreenLocked = 1;
inline constexpr uint8_t kScreenUnknown = 2;

struct LiveState {
    ServiceStatus ha_status = service_status::Off{};
    ServiceStatus gitlab_status = service_status::Off{};
    std::vector<LiveSource> wanted;  // no duplicates, in order of first appearance
    std::string gitlab_url{config::kGitlabDefaultUrl};  // the configuration's default until applied
    std::string gitlab_token;
    std::optional<std::string> vpn_command;
    bool watch_front_app = false;
    bool watch_screen_lock = false;
    std::optional<std::string> front_app;
    LiveValues values;            // cached values of the polled kinds (Gitlab, Status, Vpn, Media)
    std::set<LiveSource> refresh;  // sources to refetch at once
    std::map<std::string, HaState> ha_states;  // entity id -> state
    HaEntityList ha_entities = std::make_shared<const std::vector<HaEntity>>();
    uint8_t screen_lock = kScreenUnknown;
};

// Called by a worker after it changed something a key or the window shows;
// the live hub's notifier posts a refresh to the engine. Any thread; never
// blocks; never called while a lock is held.
using Notifier = std::function<void()>;

// The LiveState and its mutex, shared by every holder.
struct SharedLiveState {
    std::mutex mutex;
    LiveState state;
};

// Locks the live state. A holder that fails while holding the lock does not
// lock the others out (the guard releases it on unwinding).
inline std::unique_lock<std::mutex> lock_live_state(SharedLiveState& shared) {
    return std::unique_lock<std::mutex>(shared.mutex);
}

}  // namespace vestrel::live
