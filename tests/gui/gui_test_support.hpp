// Helpers of the window tests: ImGui frames without a window (a shared font
// atlas, a fake host, fake textures and a fake menu system), a fake engine
// that records the commands the window sends and whose published state the
// test writes, and a window built with them.
#pragma once

#include "fake_file_dialogs.hpp"
#include "gui/frame/engine_link.hpp"
#include "gui/frame/frame_pacer.hpp"
#include "gui/frame/settings_window.hpp"
#include "gui/frame/window_requests.hpp"
#include "gui/platform/menu_bar.hpp"
#include "gui/platform/system_appearance.hpp"
#include "gui/platform/textures.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/ui_context.hpp"

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vestrel::gui::test {

// The fonts of the system candidates, baked once for every test.
FontSet& shared_fonts();
ImFontAtlas& shared_atlas();

// Records the commands; with a pacer, repaint requests reach it as they reach
// the window's loop.
class FakeHost final : public WindowHost {
public:
    void set_visible(bool v) override { visible_calls.push_back(v); }
    void focus() override { ++focus_calls; }
    void request_repaint() override {
        ++repaints;
        if (pacer) pacer->request_frame();
    }
    void request_repaint_after(std::chrono::milliseconds d) override {
        repaint_after.push_back(d);
        if (pacer) pacer->request_frame_at(FramePacer::Clock::now() + d);
    }
    bool close_requested() const override { return close; }
    void cancel_close() override {
        close = false;
        ++cancelled;
    }
    void close_for_good() override {
        close = true;
        ++closed;
    }

    std::vector<bool> visible_calls;
    int focus_calls = 0;
    int repaints = 0;
    std::vector<std::chrono::milliseconds> repaint_after;
    bool close = false;
    int cancelled = 0;
    int closed = 0;
    FramePacer* pacer = nullptr;
};

class FakeTextures final : public TextureStore {
public:
    ImTextureID create(const render::RgbImage& image, std::string_view name) override;
    void release(ImTextureID id) override;

    size_t created = 0;
    size_t released = 0;
    std::set<uintptr_t> live;
    std::vector<std::string> names;
};

class FakeMenus final : public MenuSystem {
public:
    MenuEntryId new_entry(std::string_view title) override;
    Status append(std::optional<MenuEntryId> entry) override;
    void install_handler(std::function<void(MenuEntryId)> handler) override;
    Result<std::unique_ptr<StatusItem>> create_status_item(const MenuBarIcon& icon, std::string_view tooltip) override;

    // Delivers a menu event as the menu system would.
    void choose(MenuEntryId id) const;

    std::vector<std::pair<MenuEntryId, std::string>> entries;
    std::vector<std::string> menu;  // titles in order, "-" for a separator
    std::function<void(MenuEntryId)> handler;
    int handlers_offered = 0;
    std::optional<std::string> refuse;  // create_status_item fails with this text
    std::optional<std::string> refuse_append;
    std::string tooltip;
    uint32_t icon_side = 0;
    bool item_alive = false;
};

// A fake engine: holds the receiving end of the command channel and the
// sending end of the engine-ended channel once the window has started it.
struct FakeEngine {
    std::optional<Receiver<engine::GuiCommand>> commands;
    std::optional<EndedSender> ended;
    std::optional<engine::EngineShared> shared;
    std::optional<config::Config> started_with;
    std::optional<std::string> fail_with;  // the starter fails with this text

    EngineStarter starter();
    std::vector<engine::GuiCommand> take_commands();
    // Publishes into the shared state as the engine would.
    void publish(const std::function<void(engine::SharedState&)>& change);
    // Answers every ApplyConfig among the commands, in order, as the engine
    // does: saved (each save reported, a save error cleared), not saved
    // (the error published), or refused (only the answer counted).
    void report_saved(const std::vector<engine::GuiCommand>& cmds);
    void report_failed(const std::vector<engine::GuiCommand>& cmds, const std::string& error);
    void report_refused(const std::vector<engine::GuiCommand>& cmds);
    // Answers each ApplyConfig as the engine does one whose save found the
    // file changed outside (or made before the window showed a reload).
    void report_changed_outside(const std::vector<engine::GuiCommand>& cmds,
                                const std::string& error = "/x/config.toml wurde außerhalb geändert");
};

// Counts the commands of each kind.
size_t count_apply(const std::vector<engine::GuiCommand>& cmds);
std::vector<uint64_t> shown_pages(const std::vector<engine::GuiCommand>& cmds);

// An ImGui context with its companion on the shared atlas, 1180 × 760 points.
class Headless {
public:
    explicit Headless(bool dark = true);
    ~Headless();

    // One frame: NewFrame, the body, Render.
    void frame(const std::function<void()>& body);
    // Moves the pointer and sets the left button for the next frame.
    void mouse(ImVec2 pos, bool down);
    // A click at a point: a frame with the button down, one with it up.
    void click(ImVec2 pos, const std::function<void()>& body);
    // Sets a key's state for the next frame (the key's index is its ImGuiKey
    // value).
    void key(int imgui_key, bool down);
    // The shortcut modifier (Ctrl, or Cmd where the toolkit acts as on a Mac)
    // and Option/Alt for the next frames.
    void modifiers(bool shortcut, bool alt);
    // Queues typed text for the next frame.
    void type(std::string_view text);
    // A taller display, so that long panels need no scrolling.
    void tall(float height = 1600.0f);
    // The text the toolkit window of this name (a dialog's is its id) drew
    // in the last frame, read back from the glyphs in its draw list, in the
    // order drawn; blanks and line ends draw nothing and are not in it. Empty
    // when the window was not drawn.
    std::string glyphs_in(std::string_view window_name) const;

    FakeHost host;
    FixedAppearance appearance{true};
    std::unique_ptr<UiContext> ui;
    double time = 0.0;
};

// A window built by app_creator with the fakes.
struct WindowFixture {
    explicit WindowFixture(config::Config cfg = {}, std::optional<std::string> config_error = {},
                           bool hidden = false);

    // One frame of the window: window_logic, then main_window_update; an
    // edit runs after the panels, as a panel's change would.
    void frame(const std::function<void(SettingsWindow&)>& edit = {});
    void click(ImVec2 pos);
    // The rectangle a widget noted in the last frame (note_items on).
    std::optional<ImRect> item(std::string_view id) const;
    // Where a control was drawn in the last frame.
    std::optional<ImRect> control(config::ControlId c) const;
    // Draws a frame, then clicks the widget noted under that id there; false
    // when there is none.
    bool click_item(std::string_view id);

    Headless headless;
    FakeTextures textures;
    FakeMenus menus;
    FakeEngine engine;
    FakeFileDialogs dialogs;
    std::shared_ptr<WindowRequests> requests = std::make_shared<WindowRequests>();
    std::vector<std::string> stderr_lines;
    std::vector<int> exits;
    std::unique_ptr<SettingsWindow> window;
    WallClock::time_point now = WallClock::time_point(std::chrono::seconds(1'700'000'000));
};

// A configuration with a few bindings for the views.
config::Config sample_config();

// The tooltip and the open popup (a popup, menu or drop-down list, not a
// child area in one) shown in the last frame, where there is one.
std::optional<ImRect> shown_tooltip();
std::optional<ImRect> shown_popup();

// Whether a text field is being edited, and the text the field being edited
// shows (its edit state; empty when no field is being edited).
bool field_active();
std::string shown_in_active_field();

// Where the tests write their pictures: $VESTREL_TEST_OUT/gui.
std::string output_dir();

}  // namespace vestrel::gui::test
