/*
 * Runs the real window code without a display, graphics device or engine thread. Fakes record what
 * the window asks of the platform, a headless ImGui context builds the frames, and WindowFixture
 * joins them through app_creator. A test feeds input, runs a frame, takes the queued engine
 * commands and answers them with the report functions, which change the shared state and then
 * notify. The engine helpers need a successful start first, because only the starter fills in the
 * channels and the shared state.
 */
#include "gui_test_support.hpp"

#include "config/bindings.hpp"
#include "gui/frame/frame.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/theme.hpp"

#include <imgui_internal.h>

#include <cstdlib>
#include <map>

namespace vestrel::gui::test {

namespace {
ImFontAtlas*& shared_atlas_ptr() {
    static ImFontAtlas* atlas = nullptr;
    return atlas;
}
}  // namespace

// The fonts and their atlas are built on the first call and kept until the process ends, so each
// headless context can point at the same ones.
FontSet& shared_fonts() {
    static FontSet* fonts = [] {
        auto* f = new FontSet();
        auto* atlas = new ImFontAtlas();
        f->install(window_font_definitions(system_font_candidates()), *atlas);
        // There is no real font texture, so a non-null placeholder stands in. FakeTextures hands
        // out ids from 1001, so the two never meet.
        atlas->SetTexID(reinterpret_cast<ImTextureID>(uintptr_t(1)));
        shared_atlas_ptr() = atlas;
        return f;
    }();
    return *fonts;
}

ImFontAtlas& shared_atlas() {
    // Called for its side effect: the atlas pointer is null until the fonts have been built.
    shared_fonts();
    return *shared_atlas_ptr();
}

// ---------------------------------------------------------------- fakes

ImTextureID FakeTextures::create(const render::RgbImage&, std::string_view name) {
    // The count only grows, so an id is not reused after release: the first is 1001, the next
    // 1002. Ids left in live were created but not released.
    ++created;
    uintptr_t id = 1000 + created;
    live.insert(id);
    names.emplace_back(name);
    return reinterpret_cast<ImTextureID>(id);
}

void FakeTextures::release(ImTextureID id) {
    // Counted even if the id is not live, so a double release shows in the count although the
    // erase then does nothing.
    ++released;
    live.erase(reinterpret_cast<uintptr_t>(id));
}

MenuEntryId FakeMenus::new_entry(std::string_view title) {
    MenuEntryId id = 100 + entries.size();
    entries.emplace_back(id, std::string(title));
    return id;
}

// An empty entry stands for a separator and is recorded as "-". An unknown id adds nothing yet
// still succeeds.
Status FakeMenus::append(std::optional<MenuEntryId> entry) {
    if (refuse_append) return fail(*refuse_append);
    if (!entry) {
        menu.push_back("-");
        return {};
    }
    for (auto& [id, title] : entries) {
        if (id == *entry) menu.push_back(title);
    }
    return {};
}

void FakeMenus::install_handler(std::function<void(MenuEntryId)> h) {
    ++handlers_offered;
    // The first handler stays in place; later offers are only counted.
    if (!handler) handler = std::move(h);
}

namespace {
// Reports its lifetime through a flag owned by the caller, which must outlive the item. It lets a
// test see when the window drops its status item.
struct FakeItem final : StatusItem {
    explicit FakeItem(bool* alive) : alive_(alive) { *alive_ = true; }
    ~FakeItem() override { *alive_ = false; }
    bool* alive_;
};
}  // namespace

Result<std::unique_ptr<StatusItem>> FakeMenus::create_status_item(const MenuBarIcon& icon, std::string_view tip) {
    if (refuse) return fail(*refuse);
    tooltip = std::string(tip);
    icon_side = icon.side;
    return std::unique_ptr<StatusItem>(std::make_unique<FakeItem>(&item_alive));
}

void FakeMenus::choose(MenuEntryId id) const {
    if (handler) handler(id);
}

// The returned function captures this fake, so the fake must outlive it. A refused start stores
// nothing; a successful one keeps the engine's ends of the channels, and no thread runs.
EngineStarter FakeEngine::starter() {
    return [this](EngineThreadStart start) -> Status {
        if (fail_with) return fail(*fail_with);
        commands.emplace(std::move(start.commands));
        ended.emplace(std::move(start.ended));
        shared = start.shared;
        started_with = start.config;
        return {};
    };
}

// Drains the queue without waiting, so a second call returns only commands sent since the first.
// Before a start the result is empty.
std::vector<engine::GuiCommand> FakeEngine::take_commands() {
    std::vector<engine::GuiCommand> out;
    if (!commands) return out;
    while (auto c = commands->try_receive()) out.push_back(std::move(*c));
    return out;
}

void FakeEngine::publish(const std::function<void(engine::SharedState&)>& change) {
    shared->with_state([&](engine::SharedState& s) { change(s); });
    // Notifies after the change is complete, so whoever wakes up finds the new state.
    shared->notify_change();
}

// Plays an engine that saved every ApplyConfig, in order. Two of them raise both counters by 2,
// and the later config remains as the saved one.
void FakeEngine::report_saved(const std::vector<engine::GuiCommand>& cmds) {
    for (const auto& c : cmds) {
        if (auto* apply = std::get_if<engine::command::ApplyConfig>(&c)) {
            publish([&](engine::SharedState& s) {
                s.saved_config = apply->config;
                ++s.saved_config_changes;
                ++s.apply_configs_answered;
                s.save_error.reset();
                s.save_error_outside = false;
            });
        }
    }
}

// Each ApplyConfig counts as answered, but saved_config keeps its old value.
void FakeEngine::report_failed(const std::vector<engine::GuiCommand>& cmds, const std::string& error) {
    for (const auto& c : cmds) {
        if (std::holds_alternative<engine::command::ApplyConfig>(c)) {
            publish([&](engine::SharedState& s) {
                s.save_error = error;
                s.save_error_outside = false;
                ++s.apply_configs_answered;
            });
        }
    }
}

void FakeEngine::report_changed_outside(const std::vector<engine::GuiCommand>& cmds, const std::string& error) {
    report_failed(cmds, error);
    // Must follow report_failed, which clears this flag. Without an ApplyConfig there was no
    // failure to mark, so the state stays untouched.
    if (count_apply(cmds) > 0) publish([](engine::SharedState& s) { s.save_error_outside = true; });
}

// Counts the configs as answered while leaving both the saved config and the save error as they
// were.
void FakeEngine::report_refused(const std::vector<engine::GuiCommand>& cmds) {
    publish([&](engine::SharedState& s) { s.apply_configs_answered += count_apply(cmds); });
}

size_t count_apply(const std::vector<engine::GuiCommand>& cmds) {
    size_t n = 0;
    for (const auto& c : cmds) n += std::holds_alternative<engine::command::ApplyConfig>(c);
    return n;
}

std::vector<uint64_t> shown_pages(const std::vector<engine::GuiCommand>& cmds) {
    std::vector<uint64_t> pages;
    for (const auto& c : cmds) {
        if (auto* p = std::get_if<engine::command::ShowPage>(&c)) pages.push_back(p->page);
    }
    return pages;
}

// ---------------------------------------------------------------- headless

Headless::Headless(bool dark) : appearance(dark) {
    ui = std::make_unique<UiContext>(&shared_atlas(), &shared_fonts(), &host);
    ui->theme.system = &appearance;
    apply_appearance(ui->theme, config::Appearance::System);
    ImGuiIO& io = ImGui::GetIO();
    // No platform backend fills in the display size, and ImGui needs a valid one before the first
    // NewFrame.
    io.DisplaySize = ImVec2(1180, 760);
    io.FontDefault = shared_fonts().font(text_style(TextStyle::Body));
    io.DeltaTime = 1.0f / 60.0f;
}

// The context goes first, while the host and appearance it points to still exist.
Headless::~Headless() { ui.reset(); }

// Selects its own context, since ImGui keeps one global current context and several may exist.
// Time advances by a fixed 1/60 second, so 60 frames make one second however fast the test runs.
void Headless::frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(ui->imgui);
    refresh_theme(ui->theme);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    time += io.DeltaTime;
    ImGui::NewFrame();
    body();
    render_frame();
}

void Headless::mouse(ImVec2 pos, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = down;
}

// Takes three frames: hover, press, release. ImGui needs to see the button change between frames,
// and ordinary buttons act on release. The body therefore runs three times per click.
void Headless::click(ImVec2 pos, const std::function<void()>& body) {
    mouse(pos, false);
    frame(body);
    mouse(pos, true);
    frame(body);
    mouse(pos, false);
    frame(body);
}

void Headless::key(int imgui_key, bool down) {
    ImGui::SetCurrentContext(ui->imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Maps the ImGui key to its own number, so the same value also serves as the index into
    // KeysDown.
    io.KeyMap[imgui_key] = imgui_key;
    io.KeysDown[imgui_key] = down;
}

// The shortcut modifier is Cmd under macOS behaviour and Ctrl otherwise, so tests need not tell
// the platforms apart.
void Headless::modifiers(bool shortcut, bool alt) {
    ImGui::SetCurrentContext(ui->imgui);
    ImGuiIO& io = ImGui::GetIO();
    (io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl) = shortcut;
    io.KeyAlt = alt;
}

void Headless::tall(float height) {
    ImGui::SetCurrentContext(ui->imgui);
    ImGui::GetIO().DisplaySize = ImVec2(1180, height);
}

// Reads the drawn text back from the window's vertices in drawing order. Spaces have no visible
// glyph, so "Key 1" comes back as "Key1".
std::string Headless::glyphs_in(std::string_view window_name) const {
    ImGui::SetCurrentContext(ui->imgui);
    const ImGuiWindow* win = ImGui::FindWindowByName(std::string(window_name).c_str());
    // A window not submitted in the last frame may still hold its old vertices, so it counts as
    // having no text.
    if (!win || !win->Active) return {};
    // A glyph is a quad whose corners carry its corners in the atlas; the
    // atlas holds every font, so a corner pair names one glyph.
    std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
    for (const ImFont* font : ui->imgui->IO.Fonts->Fonts) {
        for (const ImFontGlyph& g : font->Glyphs) {
            if (g.Visible) by_corner.emplace(std::pair(g.U0, g.V0), &g);
        }
    }
    std::string text;
    const ImVector<ImDrawVert>& v = win->DrawList->VtxBuffer;
    // Other shapes use varying numbers of vertices, so the scan moves one vertex at a time until a
    // glyph matches, then skips that whole quad.
    for (int i = 0; i + 3 < v.Size; ++i) {
        auto found = by_corner.find(std::pair(v[i].uv.x, v[i].uv.y));
        if (found == by_corner.end()) continue;
        const ImFontGlyph& g = *found->second;
        // Vertex i + 2 is the opposite corner. Checking it too rejects a vertex that merely shares
        // a glyph's first corner.
        if (v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1) continue;
        char utf8[5];
        text += ImTextCharToUtf8(utf8, g.Codepoint);
        i += 3;
    }
    return text;
}

// The characters are queued, and the focused field receives them in the next frame.
void Headless::type(std::string_view text) {
    ImGui::SetCurrentContext(ui->imgui);
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
}

WindowFixture::WindowFixture(config::Config cfg, std::optional<std::string> config_error, bool hidden) {
    WindowPlatform platform;
    platform.host = &headless.host;
    platform.textures = &textures;
    platform.menus = &menus;
    platform.dialogs = &dialogs;
    // These callbacks capture the fixture, so it must stay at its address while the window lives.
    // Time comes from the fixture's own now, and an exit request is only recorded.
    platform.now = [this] { return now; };
    platform.print_error = [this](const std::string& line) { stderr_lines.push_back(line); };
    platform.exit_process = [this](int status) { exits.push_back(status); };
    WindowStart start{std::move(cfg), "/tmp/vestrel-test/config.toml", std::move(config_error), hidden};
    auto created = app_creator(std::move(start), *headless.ui, std::move(platform), requests, engine.starter());
    // The fixture is useless without a window, so a failed start ends the whole test process.
    if (!created) std::abort();
    window = std::move(*created);
}

void WindowFixture::frame(const std::function<void(SettingsWindow&)>& edit) {
    if (headless.ui->note_items) headless.ui->items.clear();
    headless.frame([&] {
        window_logic(*window);
        FrameStart start = begin_frame(*window);
        draw_window(*window, start.snapshot);
        // The edit runs between drawing and end_frame, which also receives the state from before
        // it, so a test's change passes through the same step as one made by a widget.
        if (edit) edit(*window);
        end_frame(*window, start.before);
    });
}

void WindowFixture::click(ImVec2 pos) {
    headless.click(pos, [&] {
        // Cleared in each of the click's three frames, so only the last frame's rectangles remain.
        if (headless.ui->note_items) headless.ui->items.clear();
        window_logic(*window);
        main_window_update(*window);
    });
}

std::optional<ImRect> WindowFixture::item(std::string_view id) const {
    for (const auto& [name, rect] : headless.ui->items) {
        if (name == id) return rect;
    }
    return std::nullopt;
}

std::optional<ImRect> WindowFixture::control(config::ControlId c) const {
    for (const auto& [id, rect] : window->control_targets) {
        if (id == c) return rect;
    }
    return std::nullopt;
}

// Returns false without clicking if the item was not drawn, so callers should check the result.
bool WindowFixture::click_item(std::string_view id) {
    frame();  // where the widget is now, after the last frame's changes
    auto r = item(id);
    if (!r) return false;
    click(r->GetCenter());
    return true;
}

// Only keys 1, 2 and 6 are filled, leaving gaps, and key 2 sets no background. The two pages carry
// just a name.
config::Config sample_config() {
    using namespace config;
    Config c;
    KeyConfig k1;
    k1.label = "Lauter";
    k1.symbol = "speaker-high";
    k1.bg = Rgb{0x0A, 0x84, 0xFF};
    k1.action = Action(action::Volume{5});
    c.keys["1"] = k1;
    KeyConfig k2;
    k2.label = "Mikro";
    k2.symbol = "microphone";
    k2.action = Action(action::MicMute{});
    c.keys["2"] = k2;
    KeyConfig k6;
    k6.label = "Terminal";
    k6.symbol = "terminal-window";
    k6.bg = Rgb{0x30, 0xD1, 0x58};
    k6.action = Action(action::App{"Terminal"});
    c.keys["6"] = k6;
    ButtonConfig b1;
    b1.action = Action(action::Mute{});
    c.buttons["1"] = b1;
    KnobConfig big;
    big.cw = Action(action::Volume{2});
    big.ccw = Action(action::Volume{-2});
    big.press = Action(action::Mute{});
    c.knobs["big"] = big;
    Page p;
    p.name = "Streaming";
    c.pages.push_back(p);
    Page q;
    q.name = "Musik";
    c.pages.push_back(q);
    return c;
}

namespace {

// Takes the first match in ImGui's window list, skipping child windows. ImGui can keep a new
// auto-sized window hidden while it measures it, so a popup may need another frame to be found.
std::optional<ImRect> shown_window(ImGuiWindowFlags kind) {
    for (ImGuiWindow* w : GImGui->Windows) {
        if ((w->Flags & kind) && !(w->Flags & ImGuiWindowFlags_ChildWindow) && w->Active && !w->Hidden) {
            return ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImRect> shown_tooltip() { return shown_window(ImGuiWindowFlags_Tooltip); }
std::optional<ImRect> shown_popup() { return shown_window(ImGuiWindowFlags_Popup); }

// With nothing active and no field used yet, both ids would be 0 and compare equal, hence the
// first test.
bool field_active() { return GImGui->ActiveId != 0 && GImGui->ActiveId == GImGui->InputTextState.ID; }

// Reads ImGui's edit buffer, which holds what the user sees while typing. Empty if the active item
// is not a text field.
std::string shown_in_active_field() {
    ImGuiInputTextState* st = ImGui::GetInputTextState(GImGui->ActiveId);
    if (!st) return {};
    std::string out;
    for (int i = 0; i < st->CurLenW; ++i) {
        // Room for four UTF-8 bytes and the terminator.
        char buf[5] = {};
        ImTextCharToUtf8(buf, st->TextW[i]);
        out += buf;
    }
    return out;
}

// An unset variable gives an empty string; "/tmp/out" gives "/tmp/out/gui". The directory is not
// created here.
std::string output_dir() {
    const char* base = std::getenv("VESTREL_TEST_OUT");
    return base ? std::string(base) + "/gui" : std::string();
}

}  // namespace vestrel::gui::test
