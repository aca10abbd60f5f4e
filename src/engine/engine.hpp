// The control engine's record (Engine), what is handed into it (EngineEnv:
// clocks, chance, the HID layer, the audio backend, program paths, job
// threads, log output, the live hub's reads), its constructor and the three
// publishing operations every engine part uses: log_line, log_text and
// publish_device_status.
//
// The Engine belongs to the engine task alone (engine/task.hpp); the window
// sees only SharedState (engine/shared_state.hpp).
#pragma once

#include "audio/audio_backend.hpp"
#include "audio/audio_state.hpp"
#include "config/records.hpp"
#include "config/save.hpp"
#include "core/error.hpp"
#include "core/file_stamp.hpp"
#include "engine/clocks.hpp"
#include "engine/gestures.hpp"
#include "engine/messages.hpp"
#include "engine/shared_state.hpp"
#include "engine/start_config.hpp"
#include "live/services.hpp"
#include "render/key_face.hpp"
#include "render/label_font.hpp"
#include "system/programs.hpp"

#include <sorvalix/hid.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vestrel {
class Runtime;
}

namespace vestrel::engine {

// Log levels.
inline constexpr uint8_t kInfo = 0;
inline constexpr uint8_t kHint = 1;
inline constexpr uint8_t kSuccess = 2;
inline constexpr uint8_t kError = 3;

// A face shown on one display key until its deadline.
struct KeyOverlay {
    render::KeyFace face;
    SteadyTime deadline;
    bool operator==(const KeyOverlay&) const = default;
};

// The engine's reads of the live hub and its refetch requests. The default
// calls the live hub's operations; tests put their own answers in.
class LiveAccess {
public:
    virtual ~LiveAccess() = default;
    virtual std::optional<std::string> front_app(const live::LiveHub& hub) { return live::front_app(hub); }
    virtual bool screen_is_locked(const live::LiveHub& hub) { return live::screen_is_locked(hub); }
    virtual live::LiveValues collect_live_values(const live::LiveHub& hub) { return live::collect_live_values(hub); }
    virtual live::ServiceStatus ha_connection_status(const live::LiveHub& hub) {
        return live::ha_connection_status(hub);
    }
    virtual live::ServiceStatus gitlab_account_status(const live::LiveHub& hub) {
        return live::gitlab_account_status(hub);
    }
    virtual live::HaEntityList ha_entity_list(const live::LiveHub& hub) { return live::ha_entity_list(hub); }
    virtual live::ServiceStatus obs_status(const live::ObsClient& obs) { return live::obs_status(obs); }
    virtual live::ObsState obs_snapshot(const live::ObsClient& obs) { return live::obs_snapshot(obs); }
    virtual void request_live_refresh(const live::LiveHub& hub, const live::LiveSource& source) {
        live::request_live_refresh(hub, source);
    }
};

// Runs callables later: the sequences' timer. The engine task puts one on
// its runtime; tests use one driven by their own clock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual void post_after(std::chrono::steady_clock::duration delay, std::function<void()> work) = 0;
};

// Everything the engine takes from outside.
struct EngineEnv {
    std::shared_ptr<Clocks> clocks;
    // Uniform 32-bit numbers for the fair choice among ready sources.
    std::function<uint32_t()> random;
    std::shared_ptr<sorvalix::hid::HidBackend> hid;
    std::shared_ptr<audio::AudioBackend> audio;
    system::SystemPrograms programs;
    // Starts a detached thread for a blocking job.
    std::function<Status(std::function<void()>)> start_job_thread;
    // Prints one log line (the text and a line end); level 3 on standard
    // error, the others on standard output.
    std::function<void(uint8_t level, std::string_view text)> print;
    std::function<Result<render::LabelFont>(const std::optional<std::filesystem::path>&)> load_font;
    std::shared_ptr<LiveAccess> live_access;
    // Set by the engine task to one on its runtime unless given.
    std::shared_ptr<Scheduler> scheduler;
    // Called as every action starts (label and action); for measurements.
    std::function<void(const std::string&, const config::Action&)> on_action;
    // Reads and loads the configuration file, handing the bytes read to the
    // second argument; empty: config::load_config.
    std::function<Result<config::Config>(const std::filesystem::path&, const std::function<void(std::string_view)>&)>
        load_config;
};

// The system's clocks, a random source seeded from the system, hidapi,
// CoreAudio (the in-memory model elsewhere), the macOS program paths,
// detached threads with kThreadStackSize, printing to stdout and stderr, the
// system fonts and the live hub itself.
EngineEnv default_engine_env();

struct Engine {
    std::filesystem::path config_path;
    config::Config config;
    std::shared_ptr<const render::LabelFont> label_font;
    live::LiveHub live;
    std::optional<std::filesystem::path> pending_boot_image;
    std::optional<std::string> last_front_app;
    SteadyTime last_input;
    // What the configuration file was when the engine last loaded or wrote
    // it; none when it could not be looked at. Any change of it (not only of
    // the modification time) loads the file again, once it has been still.
    std::optional<FileStamp> config_stamp;
    // A change of the file seen at a look and not read yet: the stamp seen
    // and when it was first seen. The file is read once a look at least
    // kFileStill later finds the same stamp (commands.hpp).
    struct SeenChange {
        std::optional<FileStamp> stamp;
        SteadyTime since;
    };
    std::optional<SeenChange> unread_change;
    // A save found other bytes in the file than it stands on (an outside
    // change the engine has not read): until the engine has read the file,
    // what the window sends is neither applied nor saved, and what the read
    // finds goes to the window even when it equals the running configuration.
    bool outside_change_unread = false;
    // Where that outside change lies when the file does not hold it: a dated
    // copy a save left it in (the save's text went in place). It is read
    // from there, once still, and the file is left alone; none: the file.
    std::optional<std::filesystem::path> outside_change_copy;
    // A copy that is the very file a save replaced (SavedConfig::copy_kept),
    // as the save left it or the engine last read it: a program writing the
    // file in parts may write on into it. A change of it is an outside change
    // the save went over, read from the copy (`outside_change_copy`). It is
    // looked at with the file until a save keeps another such copy, the file
    // itself changes outside, or the copy is gone.
    struct KeptCopy {
        std::filesystem::path path;
        FileIdentity identity;
    };
    std::optional<KeptCopy> kept_copy;
    // The count of configurations reloaded from disk and offered to the
    // window (SharedState::reloaded_config_changes).
    uint64_t reloads_offered = 0;
    // The bytes the engine last read from the configuration file or wrote
    // to it: a save replaces only these (any others are an outside change to
    // load first), and keeps them as a copy unless they are the program's own.
    config::FileBase file_base;
    // The load error of the file when it was there but did not load when the
    // engine last looked at it, and nothing has been written over it since;
    // the window shows it.
    std::optional<std::string> config_error;
    std::optional<SteadyTime> display_test_until;
    audio::SoftMute soft_mute;  // the soft-mute memory of outputs and inputs
    uint8_t brightness = 0;     // of the displays while the saver is On
    EngineShared shared;
    live::MqttConnections mqtt_connections;
    GestureDetector gestures;
    EventSender events_tx;
    std::map<uint8_t, KeyOverlay> overlays;  // display key 0-5
    std::set<ControlId> swallowed_presses;
    size_t page = 0;
    std::optional<Receiver<EngineEvent>> events_rx;
    bool device_wanted = true;
    bool blink = false;
    SaverState saver_state = SaverState::On;

    EngineEnv env;
    // The runtime the engine task runs on; set by the task.
    Runtime* runtime = nullptr;
};

// Loads the label font (its error is the only failure), makes the event
// channel and the live hub, and takes the configured brightness and what the
// start saw of the file: its stamp, the bytes it read (file_base), and its
// load error (config_error).
Result<Engine> engine_new(std::filesystem::path config_path, config::Config config, ConfigFileSeen seen,
                          EngineShared shared, EngineEnv env);

// Prints the line, adds it to the ring (the last kLogRingSize), notifies.
void log_line(Engine& engine, uint8_t level, std::string text);
void log_text(Engine& engine, uint8_t level, std::string_view text);
// log_line at this level for other threads: holds copies of what it needs,
// so it may be called from anywhere, also after the engine has gone (the
// MQTT connections say through it what they give up).
std::function<void(std::string)> log_sink(const Engine& engine, uint8_t level);

// Publishes the device status; notifies only when status or message changed,
// and then empties the pressed controls.
void publish_device_status(Engine& engine, DeviceStatus status, std::optional<std::string> message);

// The current time of the engine's clocks.
inline SteadyTime now(const Engine& engine) { return engine.env.clocks->monotonic(); }

}  // namespace vestrel::engine
