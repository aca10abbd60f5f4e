// What the engine publishes for the window (SharedState, behind one mutex),
// the handle both share (EngineShared: the state and the change notifier),
// the log entry and the device status.
#pragma once

#include "audio/audio_backend.hpp"
#include "audio/audio_status.hpp"
#include "config/records.hpp"
#include "deck/deck.hpp"
#include "render/key_face.hpp"
#include "vocab/service_types.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vestrel::engine {

using config::ControlId;
using deck::DeviceInfo;

struct LogEntry {
    std::string text;
    int64_t time_sec = 0;   // wall-clock time since the Unix epoch
    uint32_t time_nsec = 0;
    uint8_t level = 0;      // 0 information, 1 hint, 2 success, 3 error
    bool operator==(const LogEntry&) const = default;
};

inline constexpr size_t kLogRingSize = 300;

namespace device_status {
struct Searching { bool operator==(const Searching&) const = default; };
struct Connected { DeviceInfo info; bool operator==(const Connected&) const = default; };
struct Released { bool operator==(const Released&) const = default; };
}  // namespace device_status
using DeviceStatus = std::variant<device_status::Searching, device_status::Connected, device_status::Released>;

// On and Dimmed keep the displays on, Off and LockedOff blank them.
enum class SaverState : uint8_t { On, Dimmed, Off, LockedOff };

inline bool displays_on(SaverState s) { return s == SaverState::On || s == SaverState::Dimmed; }

struct SharedState {
    live::ServiceStatus ha_status;
    live::ServiceStatus gitlab_status;
    live::ServiceStatus obs_status;
    std::deque<LogEntry> log_ring;  // oldest first, at most kLogRingSize
    std::vector<audio::AudioDevice> output_devices;
    std::vector<audio::AudioDevice> input_devices;
    std::vector<std::pair<std::string, live::MqttStatus>> mqtt_statuses;  // configured order
    live::ObsState obs_state;  // status left Off; obs_status holds it
    std::optional<std::string> device_message;
    std::optional<config::Config> reloaded_config;  // the window takes it
    // The reloaded configuration is not what the file holds: it was read
    // from the dated copy that keeps an outside change a save went over (the
    // save's text is in the file). Taken, it is to be saved; set and cleared
    // with every reload.
    bool reloaded_from_copy = false;
    // The count of configurations reloaded from disk and offered to the
    // window (each replaces one it has not taken yet). The window sends with
    // every ApplyConfig the count it had shown when it made the change.
    uint64_t reloaded_config_changes = 0;
    // The load error of a configuration file that is there but did not load,
    // as the engine last found it; none while the file loads, is missing or
    // was written since. The count grows with every change of it: the window
    // adopts each change once, so that overwriting the file from the window
    // is not undone by the same error in its next frame.
    std::optional<std::string> config_error;
    uint64_t config_error_changes = 0;
    // The configuration of the last ApplyConfig the engine saved to the file
    // (the window's own, as it sent it), with a count of such saves: the
    // window adopts each once as what the file holds. A save that fails
    // changes neither. A reload after the save clears it: the file holds
    // what was reloaded.
    std::shared_ptr<const config::Config> saved_config;
    uint64_t saved_config_changes = 0;
    // The count of ApplyConfigs the engine has taken, whatever became of
    // each: saved, not saved (`save_error`) or refused while the file has an
    // error. It grows in the step that publishes the outcome: the window
    // knows from it that every change it sent has been answered.
    uint64_t apply_configs_answered = 0;
    // Why the last save of an ApplyConfig failed (the error with its causes);
    // none once a save succeeds. The window keeps it in sight until then.
    std::optional<std::string> save_error;
    // That error is an outside change: the file held other bytes than the
    // window's configuration stands on. The file's text comes to the window
    // as a reload (and the question about it); false again once the engine
    // read the file and found none to offer (it is missing or broken).
    bool save_error_outside = false;
    // Where the last save kept the bytes it replaced (the full path), with a
    // count of such copies: the window names each new one once.
    std::optional<std::filesystem::path> save_copy;
    uint64_t save_copy_changes = 0;
    std::optional<audio::AudioStatus> audio_status;
    DeviceStatus device;
    std::set<ControlId> pressed;
    std::map<uint8_t, int32_t> knob_turns;  // knob 0-2 -> sum of all steps
    std::map<audio::DeviceId, uint8_t> output_volumes;  // percent
    // The ids of the Mac's default output and input device, when known.
    std::optional<audio::DeviceId> default_output;
    std::optional<audio::DeviceId> default_input;
    // Display keys that show an overlay, with the face shown (the keys are the
    // overlay keys).
    std::map<uint8_t, render::KeyFace> overlay_faces;
    live::HaEntityList ha_entities;  // compared by identity
    uint64_t input_count = 0;
    uint64_t page = 0;
    SaverState saver_state = SaverState::On;
    uint8_t brightness = 0;  // the engine's brightness, not the saver's output
};

// A fresh state: statuses Off, everything empty, Searching without a message,
// saver On, the given brightness, a new empty entity list.
SharedState shared_state_new(uint8_t brightness);

// The handle the engine and the window share; copies share both parts.
struct EngineShared {
    std::shared_ptr<std::mutex> mutex;
    std::shared_ptr<SharedState> state;  // guarded by *mutex
    std::shared_ptr<const std::function<void()>> notify;  // called after the lock is released

    // Runs f with the state locked; the notifier is not called.
    template <class F>
    decltype(auto) with_state(F&& f) const {
        std::lock_guard lock(*mutex);
        return std::forward<F>(f)(*state);
    }
    void notify_change() const {
        if (notify && *notify) (*notify)();
    }
};

// Headless: the notifier does nothing.
EngineShared engine_shared_new(uint8_t brightness);
// Window mode: the notifier calls repaint (which must return at once).
EngineShared engine_shared_new_gui(uint8_t brightness, std::function<void()> repaint);

}  // namespace vestrel::engine
