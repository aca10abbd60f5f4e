// SettingsWindow: everything the window keeps between frames, which every
// panel reads and changes; its creation (`app_creator`: the shared state, the
// engine thread, the preview font), the callbacks other threads and the menu
// use, and the exit operation.
#pragma once

#include "config/bindings.hpp"
#include "config/records.hpp"
#include "core/error.hpp"
#include "engine/shared_state.hpp"
#include "engine/start_config.hpp"
#include "gui/frame/engine_link.hpp"
#include "gui/frame/launch_agent_files.hpp"
#include "gui/platform/menu_bar.hpp"
#include "gui/platform/textures.hpp"
#include "render/key_face.hpp"
#include "render/label_font.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace vestrel::gui {

class FileDialogs;
class UiContext;
class WindowHost;
class WindowRequests;

using config::ControlId;
using config::ControlKind;

enum class Section : uint8_t { Belegung = 0, Audio = 1, Dienste = 2, Geraet = 3, Allgemein = 4 };

// What asked to quit: closing the window where no menu-bar icon exists (it
// ends the program) or the menu's "vestrel beenden".
enum class QuitBy : uint8_t { Close, Menu };

// The open symbol picker: what its choice goes to (none: closed), the search
// text and whether the search field wants the focus. A key target remembers
// its page, so that a page switch while the picker is open cannot move the
// choice to another page's key.
namespace picker_target {
struct None { bool operator==(const None&) const = default; };
struct Key {
    size_t index = 0;
    uint64_t page = 0;
    bool operator==(const Key&) const = default;
};
struct Output { size_t index = 0; bool operator==(const Output&) const = default; };
struct Input { size_t index = 0; bool operator==(const Input&) const = default; };
}  // namespace picker_target
using PickerTarget = std::variant<picker_target::None, picker_target::Key, picker_target::Output, picker_target::Input>;

struct SymbolPickerState {
    PickerTarget target;
    std::string search;
    bool focus_request = false;
};

using WallClock = std::chrono::system_clock;

struct StatusMessage {
    std::string text;
    bool error = false;
    WallClock::time_point created;
};

struct KeyTexture {
    render::KeyFace face;
    Texture texture;
};

using FontLoader = std::function<Result<render::LabelFont>(const std::optional<std::filesystem::path>&)>;

// What the window reaches outside itself: the native window, the texture
// maker, the menu system, the file dialogs (null: every dialog is cancelled),
// start at login's files, the wall clock, the label-font loader, standard
// error, and how the process ends. The product fills it with the platform's
// parts; tests with fakes.
struct WindowPlatform {
    WindowHost* host = nullptr;
    TextureStore* textures = nullptr;
    MenuSystem* menus = nullptr;
    FileDialogs* dialogs = nullptr;
    LaunchAgentFiles launch_agent;
    std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
    FontLoader load_font;
    std::function<void(const std::string&)> print_error;
    std::function<void(int)> exit_process;
};

struct SettingsWindow {
    SymbolPickerState symbol_picker_state;
    config::Config config;
    std::filesystem::path config_path;
    std::vector<std::pair<ControlId, ImRect>> control_targets;
    std::vector<std::pair<uint64_t, ImRect>> page_tab_targets;
    std::optional<std::string> config_error;
    // The configuration is the empty one the window started with because the
    // file did not load (with the user's changes since); false once another
    // one is adopted or loaded, or the window's is written over the file.
    bool started_empty = false;
    // The engine's count of changes of the file's error last adopted
    // (SharedState::config_error_changes).
    uint64_t config_error_seen = 0;
    std::optional<render::LabelFont> preview_font;
    std::optional<std::filesystem::path> preview_font_path;
    std::unique_ptr<StatusItem> menu_bar_icon;
    std::optional<std::string> autostart_error;
    std::optional<StatusMessage> status_message;
    std::optional<ControlId> selected_control = ControlId{ControlKind::Knob, 1};
    std::optional<ControlId> drag_source;
    engine::EngineShared engine_shared;
    std::shared_ptr<EngineLink> engine_link;
    std::map<uint8_t, KeyTexture> key_textures;
    // Rename sessions of the page name field and of the MQTT server name
    // fields (rename_field.hpp): they live while their field is edited.
    std::optional<config::RenameSession> page_rename;
    std::optional<config::RenameSession> mqtt_rename;
    // Counts the times the whole configuration was replaced (a reload from
    // disk, a loaded backup: `config_replaced`); with the edited page and the
    // selection it scopes the rename sessions, which end when any of them
    // changes. (The text fields drop their own edit state when their text is
    // replaced: `themed_text_edit`.)
    uint64_t config_generation = 0;
    std::tuple<uint64_t, std::optional<ControlId>, uint64_t> rename_scope;
    uint64_t edited_page = 0;
    uint64_t page_sent = 0;
    uint64_t engine_page_seen = 0;
    // The edited configuration changed in this frame but is not to be sent
    // by the frame's end: a panel sent it itself (a loaded backup), or it was
    // taken from the file (the answer to the question about a reload).
    bool skip_send_at_frame_end = false;
    // What the file holds as far as the window knows: the configuration it
    // started with or adopted from disk, or the one the engine last reported
    // saved (SharedState::saved_config, whose count of changes is adopted
    // once each); an edited configuration that differs is unsaved
    // (unsaved.hpp).
    std::shared_ptr<const config::Config> saved_config;
    uint64_t saved_config_seen = 0;
    // The configuration last handed to the engine with ApplyConfig
    // (`send_config`): where the engine's report of a save was cleared by a
    // reload that followed it, what it saved — when every ApplyConfig
    // answered since the report last taken was saved. The count of
    // ApplyConfigs sent, and the engine's count of those it answered when
    // the window last took its reports (SharedState::apply_configs_answered).
    std::shared_ptr<const config::Config> last_sent;
    uint64_t applies_sent = 0;
    uint64_t answers_seen = 0;
    // A configuration the engine reloaded from disk while an ApplyConfig the
    // window sent was not answered yet: whether that one is saved over it
    // decides what the file holds. Kept aside, without a word, until the
    // engine has answered everything sent (unsaved.hpp).
    std::optional<config::Config> reload_awaiting_answers;
    // The engine's count of reloads (SharedState::reloaded_config_changes)
    // that the window has shown: adopted, asked about, or found to be what
    // it holds. Sent with every ApplyConfig: the engine saves no change made
    // before the window showed the file's latest text.
    uint64_t reloads_shown = 0;
    // A configuration the engine reloaded from disk while the window had
    // unsaved changes: kept aside, not adopted, while the question
    // "Config-Datei geändert" asks which of the two stays (unsaved.hpp).
    std::optional<config::Config> reload_in_question;
    // That reload (held aside or asked about) was read from the dated copy
    // that keeps an outside change a save went over
    // (SharedState::reloaded_from_copy): the file holds the window's saved
    // text, not the reload. It is asked about, and taken it is sent; one that
    // is the window's own text is sent without a question.
    bool reload_from_copy = false;
    // While the question is about a text read from such a copy: what the file
    // holds (`saved_config` is the copy's text meanwhile, so that the open
    // question counts as unsaved). Taken, the copy's text is an unsaved
    // change over this until the engine reports it saved.
    std::shared_ptr<const config::Config> file_beside_copy;
    // Why the engine's last save failed, as the frame last took it from the
    // engine's state; none once a save succeeded.
    std::optional<std::string> save_error;
    // That save found the file changed outside (SharedState::save_error_outside):
    // the reload and its question decide, no retry is offered.
    bool save_error_outside = false;
    // The copy a save kept of the bytes it replaced (its full path), shown
    // until the user dismisses it, a newer copy replaces it or a save fails;
    // the engine's count of such copies last seen.
    std::optional<std::filesystem::path> copy_notice;
    uint64_t save_copy_seen = 0;
    // The question before quitting with unsaved changes, while it is open:
    // what asked to quit.
    std::optional<QuitBy> quit_question;
    // The requests of other threads and the menu (the menu's quit request is
    // taken in the frame).
    std::shared_ptr<WindowRequests> requests;
    bool menu_bar_tried = false;
    config::Appearance applied_appearance = config::Appearance::System;
    Section section = Section::Belegung;
    uint8_t hidden_frames = 0;

    WindowPlatform platform;
};

// What the launcher hands the window's creation.
struct WindowStart {
    config::Config config;
    std::filesystem::path config_path;
    std::optional<std::string> config_error;
    bool hidden = false;
    // What the launcher's read saw of the file, for the engine.
    engine::ConfigFileSeen config_file{};
};

// Builds the window once the window system is up (the fonts are set up by the
// host): applies the configuration's appearance, makes the shared state with
// the repaint notifier, the command and engine-ended channels, starts the
// engine through `start_engine`, and loads the preview font. The engine's
// error ends the creation with its "{:#}" text.
Result<std::unique_ptr<SettingsWindow>> app_creator(WindowStart start, UiContext& ui, WindowPlatform platform,
                                                    const std::shared_ptr<WindowRequests>& requests,
                                                    const EngineStarter& start_engine);

// The exit operation: stops the engine and waits for it (at most 2 s).
void on_window_exit(SettingsWindow& window);

}  // namespace vestrel::gui
