// The window's event loop without a window: the product's input queue and
// frame pacer drive a headless window frame by frame, as run_gui does: a
// frame whenever one is due or input waits, until the loop would sleep. The
// tests push GLFW's events as its callbacks would and never ask for a repaint
// themselves. (The same loop under Xvfb: event_loop_window_test.cpp.)
#include "gui/frame/frame_pacer.hpp"
#include "gui/frame/input_queue.hpp"

#include "config/writer.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui_test_support.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {
namespace {

using namespace input_event;
using Clock = FramePacer::Clock;

// The key map ImGui's GLFW backend sets up.
void map_glfw_keys(ImGuiIO& io) {
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},         {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT}, {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},  {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},         {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},   {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},     {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},   {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},             {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},             {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},             {ImGuiKey_Z, GLFW_KEY_Z},
    };
    for (auto [imgui_key, glfw_key] : keys) io.KeyMap[imgui_key] = glfw_key;
}

// ---------------------------------------------------------------- events

Key press(int key) { return Key{key, GLFW_PRESS, {}}; }
Key repeat(int key) { return Key{key, GLFW_REPEAT, {}}; }
Key release(int key) { return Key{key, GLFW_RELEASE, {}}; }

// A key tapped: press and release.
std::vector<InputEvent> tap(int key) { return {press(key), release(key)}; }

// A character typed as GLFW reports it: the key's press, the character, the
// release. Letters sit on the key of their upper-case ASCII code; other
// characters come without a key (as from an input method).
std::vector<InputEvent> typed(char32_t c) {
    if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) {
        int key = c == ' ' ? GLFW_KEY_SPACE : int(c >= 'a' ? c - 'a' + 'A' : c);
        return {press(key), Char{uint32_t(c)}, release(key)};
    }
    return {Char{uint32_t(c)}};
}

std::vector<InputEvent> typed_text(std::u32string_view text) {
    std::vector<InputEvent> out;
    for (char32_t c : text) {
        auto e = typed(c);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

std::vector<InputEvent> click_at(ImVec2 p) {
    return {Move{p.x, p.y}, Button{0, true}, Button{0, false}};
}

// The shortcut key of text fields: Command where ImGui acts as on a Mac.
int shortcut_key() { return ImGuiIO().ConfigMacOSXBehaviors ? GLFW_KEY_LEFT_SUPER : GLFW_KEY_LEFT_CONTROL; }

// ---------------------------------------------------------------- the loop

struct Loop {
    explicit Loop(config::Config cfg = {}) : f(std::move(cfg)) {
        f.headless.host.pacer = &pacer;
        f.headless.ui->note_items = true;
        f.headless.tall();
        map_glfw_keys(ImGui::GetIO());
        ImGui::GetIO().GetClipboardTextFn = [](void* user) -> const char* {
            return static_cast<Loop*>(user)->clipboard.c_str();
        };
        ImGui::GetIO().ClipboardUserData = this;
        push({Focus{true}, Enter{true}});
        run();
    }

    void push(const std::vector<InputEvent>& events) {
        for (const InputEvent& e : events) queue.push(e);
    }

    // Draws frames as the window's loop does until it would sleep (at most
    // `limit`); the number of frames drawn. The loop was woken (by the events
    // pushed, say), so one frame is due.
    int run(int limit = 300) {
        pacer.request_frame();
        int frames = 0;
        while ((pacer.due(Clock::now()) || !queue.empty()) && frames < limit) {
            pacer.frame_started(Clock::now());
            ImGui::SetCurrentContext(f.headless.ui->imgui);
            bool fed = queue.feed(ImGui::GetIO(), f.headless.ui->key_presses);
            f.frame();
            f.headless.ui->key_presses.clear();
            pacer.frame_drawn(fed || !queue.empty(), toolkit_settling());
            ++frames;
        }
        return frames;
    }

    ImRect item(std::string_view id) {
        auto r = f.item(id);
        EXPECT_TRUE(r) << "no item " << id;
        return r.value_or(ImRect());
    }

    test::WindowFixture f;
    InputQueue queue;
    FramePacer pacer;
    std::string clipboard;
};

// The colours of what the last frame drew inside `r` (its vertices).
std::set<ImU32> colours_in(const ImRect& r) {
    std::set<ImU32> out;
    ImDrawData* d = ImGui::GetDrawData();
    for (int i = 0; d && i < d->CmdListsCount; ++i) {
        for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) {
            if (v.pos.x >= r.Min.x && v.pos.x <= r.Max.x && v.pos.y >= r.Min.y && v.pos.y <= r.Max.y) out.insert(v.col);
        }
    }
    return out;
}

bool drew(const ImRect& r, Rgba colour) { return colours_in(r).contains(im_col(colour)); }

const config::KeyConfig& key1(const Loop& l) { return l.f.window->config.keys.at("1"); }

// The last configuration the window sent to the engine.
std::optional<config::Config> applied(Loop& l) {
    std::optional<config::Config> last;
    for (auto& c : l.f.engine.take_commands()) {
        if (auto* a = std::get_if<engine::command::ApplyConfig>(&c)) last = *a->config;
    }
    return last;
}

// ---------------------------------------------------------------- batches

TEST(InputQueue, EventsThatWouldMergeWaitForTheNextFrame) {
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        std::vector<size_t> batches;  // events taken per frame
    };
    const int ctrl = GLFW_KEY_LEFT_CONTROL, shift = GLFW_KEY_LEFT_SHIFT, alt = GLFW_KEY_LEFT_ALT;
    const int bs = GLFW_KEY_BACKSPACE, end = GLFW_KEY_END, home = GLFW_KEY_HOME, del = GLFW_KEY_DELETE;
    const Case cases[] = {
        {"typing takes a frame per key",
         {press('A'), Char{'a'}, release('A'), press('B'), Char{'b'}, release('B')}, {2, 3, 1}},
        {"one key press per frame",
         {press(end), release(end), press(bs), release(bs), press(bs), release(bs)}, {1, 2, 1, 1, 1}},
        {"a typed key held while an editing key goes down",
         {press('X'), Char{'x'}, press(end), release('X'), release(end)}, {2, 2, 1}},
        {"two typed keys held together", {press('A'), Char{'a'}, press('B'), Char{'b'}, release('A'), release('B')},
         {2, 3, 1}},
        {"editing keys held together", {press(home), press(del), press(bs), release(home), release(del), release(bs)},
         {1, 1, 3, 1}},
        {"a key press comes after the characters before it",
         {press('A'), Char{'a'}, release('A'), press(bs), release(bs), press('B'), Char{'b'}, release('B')},
         {2, 2, 3, 1}},
        {"no character after a key press in the same frame", {press(bs), Char{'x'}}, {1, 1}},
        {"a shortcut with its modifier", {press(ctrl), press('V'), release('V'), release(ctrl)}, {1, 1, 2}},
        {"shift before the typed capital", {press(shift), press('A'), Char{'A'}, release('A'), release(shift)},
         {1, 2, 2}},
        {"a modifier after a character waits", {Char{'x'}, press(ctrl)}, {1, 1}},
        {"system key repeats are presses each", {press(bs), repeat(bs), repeat(bs), release(bs)}, {1, 1, 1, 1}},
        {"a quick click", {Move{5, 5}, Button{0, true}, Button{0, false}}, {2, 1}},
        {"a double click", {Button{0, true}, Button{0, false}, Button{0, true}, Button{0, false}}, {1, 1, 1, 1}},
        {"the press stays where it happened", {Button{0, true}, Move{9, 9}, Button{0, false}}, {1, 2}},
        {"a click just before the pointer leaves", {Button{0, true}, Button{0, false}, Enter{false}}, {1, 1, 1}},
        {"Option still held at the drop", {press(alt), Button{0, true}, Move{9, 9}, Button{0, false}, release(alt)},
         {2, 2, 1}},
        {"moves, wheel and focus go together", {Focus{true}, Enter{true}, Move{1, 1}, Move{2, 2}, Wheel{0, 1}, Wheel{0, 1}},
         {6}},
    };
    for (const Case& c : cases) {
        test::Headless h;
        ImGuiIO& io = ImGui::GetIO();
        InputQueue q;
        for (const InputEvent& e : c.events) q.push(e);
        std::vector<size_t> batches;
        std::vector<KeyPress> presses;
        while (!q.empty() && batches.size() < 20) {
            size_t before = q.size();
            EXPECT_TRUE(q.feed(io, presses));
            batches.push_back(before - q.size());
            h.frame([] {});
        }
        EXPECT_EQ(batches, c.batches) << c.what;
        EXPECT_FALSE(q.feed(io, presses)) << c.what;  // nothing left to hand over
    }
}

TEST(InputQueue, ThePointerIsThereWhileItIsOverTheWindow) {
    test::Headless h;
    ImGuiIO& io = ImGui::GetIO();
    InputQueue q;
    std::vector<KeyPress> presses;
    q.push(Focus{true});
    q.push(Move{10, 20});
    q.feed(io, presses);
    EXPECT_FALSE(ImGui::IsMousePosValid(&io.MousePos));  // focused, but not over the window
    q.push(Enter{true});
    q.feed(io, presses);
    EXPECT_EQ(io.MousePos.x, 10.0f);
    EXPECT_EQ(io.MousePos.y, 20.0f);
    q.push(Button{0, true});
    q.push(Enter{false});  // dragged out of the window
    q.push(Move{-30, 20});
    q.feed(io, presses);  // the press, where the pointer was
    EXPECT_EQ(io.MousePos.x, 10.0f);
    q.feed(io, presses);  // held: followed beyond the edge
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, -30.0f);
    q.feed(io, presses);  // the state stays without events
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, -30.0f);
    q.push(Button{0, false});  // released out there
    q.feed(io, presses);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_FALSE(ImGui::IsMousePosValid(&io.MousePos));
}

TEST(InputQueue, TheRecordersPressesComeInTheFrameTheirKeyIsHandedOver) {
    test::Headless h;
    ImGuiIO& io = ImGui::GetIO();
    InputQueue q;
    KeyPress m{RecKey::Character, "m", Modifiers{true, false, false, false}};
    q.push(Key{GLFW_KEY_M, GLFW_PRESS, m});
    q.push(Key{GLFW_KEY_M, GLFW_RELEASE, {}});
    q.push(Key{GLFW_KEY_ESCAPE, GLFW_PRESS, KeyPress{RecKey::Escape, "", {}}});
    std::vector<KeyPress> presses;
    q.feed(io, presses);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], m);
    q.feed(io, presses);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[1].key, RecKey::Escape);
}

// ---------------------------------------------------------------- frames

TEST(EventLoop, WithoutInputTheLoopRests) {
    Loop l;
    EXPECT_EQ(l.run(), 1);  // the wake-up's frame, nothing after it
    EXPECT_FALSE(l.pacer.due(Clock::now()));
}

TEST(EventLoop, AQuickClickOnASectionIsShownInTheNextFrame) {
    Loop l(test::sample_config());
    l.f.window->section = Section::Allgemein;
    l.run();
    ImRect row = l.item("navBelegung");
    // Press and release arrive within one frame.
    l.push(click_at(row.GetCenter()));
    l.run();
    EXPECT_EQ(l.f.window->section, Section::Belegung);
    // The last frame drawn shows the row selected: its label in white.
    EXPECT_TRUE(drew(l.item("navBelegung"), white_alpha(255)));
    EXPECT_FALSE(drew(l.item("navAllgemein"), white_alpha(255)));
}

TEST(EventLoop, ChoosingLightIsShownWithoutAnotherEvent) {
    Loop l;
    l.f.window->section = Section::Allgemein;
    l.run();
    ImRect control = l.item("appearance");
    FontSpec ft{Family::Proportional, 12.5f};
    float widths[] = {text_size(ft, "System").x, text_size(ft, "Hell").x, text_size(ft, "Dunkel").x};
    std::vector<float> seg = segment_widths(widths);
    ImVec2 hell(control.Min.x + 2 + seg[0] + seg[1] / 2, control.GetCenter().y);
    l.push(click_at(hell));
    l.run();
    EXPECT_EQ(l.f.window->config.appearance, config::Appearance::Light);
    const ImRect sidebar(ImVec2(0, 0), ImVec2(214, 760));
    EXPECT_TRUE(drew(sidebar, palette_for(false).sidebar_bg));
    EXPECT_FALSE(drew(sidebar, palette_for(true).sidebar_bg));
}

TEST(EventLoop, ASwitchAnimatesToItsEnd) {
    Loop l;
    l.f.window->section = Section::Allgemein;
    l.run();
    ImRect sw = l.item("saver-locked");
    bool before = l.f.window->config.saver.off_when_locked;
    l.push(click_at(sw.GetCenter()));
    int frames = l.run();
    ASSERT_NE(l.f.window->config.saver.off_when_locked, before);
    // 0.12 s at 60 frames a second.
    EXPECT_GE(frames, 8);
    const Palette dark = palette_for(true);
    Rgba end_colour = l.f.window->config.saver.off_when_locked ? dark.green : opaque(0x5A5A5E);
    EXPECT_TRUE(drew(sw, end_colour));
}

TEST(EventLoop, ADragHeldStillKeepsDrawing) {
    Loop l(test::sample_config());
    ImVec2 k1 = l.f.control({ControlKind::Key, 0})->GetCenter();
    l.push({Move{k1.x, k1.y}, Button{0, true}});
    l.run();
    l.push({Move{k1.x + 20, k1.y + 5}});
    EXPECT_EQ(l.run(50), 50);  // still drawing while the button is held
    EXPECT_TRUE(l.f.window->drag_source);
    l.push({Button{0, false}});
    EXPECT_LT(l.run(50), 50);
    EXPECT_FALSE(l.f.window->drag_source);
}

// GLFW goes on reporting the pointer outside the window while a button is
// held there: the slider follows it to its end instead of jumping to zero.
TEST(EventLoop, ASliderDraggedPastTheWindowsEdgeEndsAtItsEnd) {
    Loop l(test::sample_config());
    ImRect slider = l.item("brightness");
    const float width = ImGui::GetIO().DisplaySize.x;
    l.push({Move{slider.Min.x + 20, slider.GetCenter().y}, Button{0, true}});
    l.run();
    l.push({Move{slider.Max.x - 30, slider.GetCenter().y}, Move{width - 2, slider.GetCenter().y}, Enter{false},
            Move{width + 40, slider.GetCenter().y}});
    l.run();
    EXPECT_EQ(l.f.window->config.brightness, 100);
    l.push({Button{0, false}});  // released out there
    l.run();
    EXPECT_EQ(l.f.window->config.brightness, 100);
    EXPECT_FALSE(ImGui::IsMousePosValid(&ImGui::GetIO().MousePos));  // nothing is under the pointer now
    auto sent = applied(l);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->brightness, 100);
}

TEST(EventLoop, TypingBackIntoTheEntityFilterIsShownWithoutAnotherEvent) {
    config::Config c;
    c.keys["1"].show = config::Show::Ha;
    Loop l(c);
    auto list = std::make_shared<const std::vector<live::HaEntity>>(
        std::vector<live::HaEntity>{{"sensor.temp", "Temperatur"}, {"light.kitchen", "Küche"}});
    l.f.engine.publish([&](engine::SharedState& s) { s.ha_entities = list; });
    l.f.window->selected_control = ControlId{ControlKind::Key, 0};
    l.run();
    l.push(click_at(l.item("key-entity").GetCenter()));
    l.run();
    l.push(typed_text(U"sensor"));  // the filter has the focus once the list is open
    l.run();
    ASSERT_TRUE(l.f.item("entity-sensor.temp"));
    ASSERT_FALSE(l.f.item("entity-light.kitchen"));
    ImRect field = l.item("key-entityfilter-field");
    l.push(click_at(ImVec2(field.Min.x - 4, field.GetCenter().y)));  // beside the field, in the list
    l.run();
    l.push(typed_text(U"light"));
    l.run();
    // "sensorlight": nothing matches in the last frame drawn.
    EXPECT_FALSE(l.f.item("entity-sensor.temp"));
    EXPECT_FALSE(l.f.item("entity-light.kitchen"));
    EXPECT_TRUE(l.f.item("key-entityfilter-field"));
}

// The engine's log in "Gerät" (a scroll area of its own).
ImGuiWindow* log_area() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        bool child = (w->Flags & ImGuiWindowFlags_ChildWindow) != 0;
        if (w->Active && child && std::string_view(w->Name).find("/log_") != std::string_view::npos) return w;
    }
    return nullptr;
}

void add_log_entries(Loop& l, int count, std::string_view text = "Taste 1 → Lautstärke 45 %") {
    l.f.engine.publish([&](engine::SharedState& s) {
        for (int i = 0; i < count; ++i) {
            s.log_ring.push_back(engine::LogEntry{std::string(text), 1'700'000'000 + int64_t(s.log_ring.size()), 0, 2});
        }
    });
}

// A log at its end follows new entries without keeping the loop busy: once
// scrolled there the window rests after each wake-up's frame.
TEST(EventLoop, TheDeviceLogAtItsEndFollowsNewEntriesAndLetsTheLoopRest) {
    Loop l(test::sample_config());
    add_log_entries(l, 200);
    l.f.window->section = Section::Geraet;
    EXPECT_LE(l.run(), 3);
    ImGuiWindow* log = log_area();
    ASSERT_TRUE(log);
    ASSERT_GT(log->ScrollMax.y, 0.0f);
    EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);
    EXPECT_EQ(l.run(), 1);  // a wake-up with nothing new: one frame

    const float end_before = log->ScrollMax.y;
    add_log_entries(l, 3);
    EXPECT_LE(l.run(), 3);
    EXPECT_GT(log->ScrollMax.y, end_before);
    EXPECT_EQ(log->Scroll.y, log->ScrollMax.y);
    EXPECT_EQ(l.run(), 1);
}

// Scrolled back by the user, the log stays where it is when entries arrive.
TEST(EventLoop, TheDeviceLogScrolledBackStaysThere) {
    Loop l(test::sample_config());
    add_log_entries(l, 200);
    l.f.window->section = Section::Geraet;
    l.run();
    ImGuiWindow* log = log_area();
    ASSERT_TRUE(log);
    const ImVec2 centre = log->Rect().GetCenter();
    l.push({Move{centre.x, centre.y}, Wheel{0, 3}});
    l.run();
    const float scrolled = log->Scroll.y;
    ASSERT_LT(scrolled, log->ScrollMax.y);
    add_log_entries(l, 3);
    l.run();
    EXPECT_EQ(log->Scroll.y, scrolled);
}

// ---------------------------------------------------------------- text

// A window on key 1's label field, with the field clicked (its cursor at the
// end of the text).
struct LabelField : Loop {
    explicit LabelField(std::optional<std::string> label) : Loop(with_label(std::move(label))) {
        f.window->selected_control = ControlId{ControlKind::Key, 0};
        run();
        original = f.window->config;
        f.engine.take_commands();
    }
    static config::Config with_label(std::optional<std::string> label) {
        config::Config c;
        c.keys["1"].label = std::move(label);
        c.keys["1"].action = config::Action(config::action::Mute{});
        return c;
    }
    void click_into() {
        ImRect field = item("label");
        push(click_at(ImVec2(field.Max.x - 4, field.GetCenter().y)));
        run();
    }
    void click_elsewhere() {
        push(click_at(ImVec2(600, 700)));
        run();
    }
    config::Config original;
};

TEST(TextFields, KeysTypedWithinOneFrameAllCount) {
    const int bs = GLFW_KEY_BACKSPACE, end = GLFW_KEY_END, home = GLFW_KEY_HOME, del = GLFW_KEY_DELETE;
    auto seq = [](std::initializer_list<std::vector<InputEvent>> parts) {
        std::vector<InputEvent> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        std::optional<std::string> label;
        std::vector<InputEvent> burst;
        std::string want;
    };
    const Case cases[] = {
        {"Kurzwahl", seq({tap(end), tap(bs), tap(bs)}), "Kurzwa"},
        {std::nullopt, seq({typed('a'), tap(bs), typed('b')}), "b"},
        {"Licht", seq({tap(end), typed_text(U" an")}), "Licht an"},
        {"ab", seq({tap(home), tap(del), tap(end), typed('c')}), "bc"},
        {"Kurzwahl", seq({tap(end), {press(bs), repeat(bs), repeat(bs), release(bs)}}), "Kurzw"},
        // Keys held together: each press still acts, in order.
        {"Kurzwahl", {press(home), press(del), release(home), press('X'), Char{'x'}, release(del), press(end),
                      release('X'), press(bs), release(end), release(bs)}, "xurzwah"},
    };
    for (const Case& c : cases) {
        LabelField l(c.label);
        l.click_into();
        l.push(c.burst);  // all within one frame
        l.run();
        EXPECT_EQ(key1(l).label.value_or(""), c.want) << "case " << (&c - cases);
        auto sent = applied(l);
        ASSERT_TRUE(sent) << c.want;
        EXPECT_EQ(sent->keys.at("1").label.value_or(""), c.want);
    }
}

// The fields' shortcuts and keys with the modifiers the queue hands over,
// each burst within one frame.
TEST(TextFields, ShortcutsTabAndEnter) {
    const int mod = shortcut_key(), end = GLFW_KEY_END, bs = GLFW_KEY_BACKSPACE;
    auto with_mod = [&](int key) { return std::vector<InputEvent>{press(mod), press(key), release(key), release(mod)}; };
    auto seq = [](std::initializer_list<std::vector<InputEvent>> parts) {
        std::vector<InputEvent> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char* what;
        std::vector<InputEvent> burst;
        std::string want_label, want_clipboard;
    };
    const Case cases[] = {
        {"select all, then type", seq({with_mod(GLFW_KEY_A), typed('x')}), "x", ""},
        {"cut all", seq({with_mod(GLFW_KEY_A), with_mod(GLFW_KEY_X)}), "", "Kurzwahl"},
        {"copy all, paste at the end",
         seq({with_mod(GLFW_KEY_A), with_mod(GLFW_KEY_C), tap(end), with_mod(GLFW_KEY_V)}), "KurzwahlKurzwahl",
         "Kurzwahl"},
        {"typed, then pasted",
         seq({with_mod(GLFW_KEY_A), with_mod(GLFW_KEY_C), tap(end), typed('x'), with_mod(GLFW_KEY_V)}),
         "KurzwahlxKurzwahl", "Kurzwahl"},
        {"undo twice", seq({tap(end), tap(bs), tap(bs), with_mod(GLFW_KEY_Z), with_mod(GLFW_KEY_Z)}), "Kurzwahl", ""},
        {"Enter ends the editing", seq({typed('x'), tap(GLFW_KEY_ENTER), typed('y')}), "Kurzwahlx", ""},
        {"Tab leaves the field", seq({typed('x'), tap(GLFW_KEY_TAB), with_mod(GLFW_KEY_A), typed('y')}), "Kurzwahlx",
         ""},
    };
    for (const Case& c : cases) {
        LabelField l("Kurzwahl");
        ImGui::GetIO().SetClipboardTextFn = [](void* user, const char* text) {
            static_cast<Loop*>(user)->clipboard = text;
        };
        l.click_into();
        l.push(c.burst);
        l.run();
        EXPECT_EQ(key1(l).label.value_or(""), c.want_label) << c.what;
        EXPECT_EQ(l.clipboard, c.want_clipboard) << c.what;
    }
}

TEST(TextFields, AClickIntoAFieldWithAnEmojiWritesNothing) {
    LabelField l("Kurz 🎹");
    l.click_into();
    l.click_elsewhere();
    EXPECT_EQ(l.f.window->config, l.original);
    EXPECT_FALSE(applied(l));
}

TEST(TextFields, CharactersBeyondTheBasicPlaneSurviveEdits) {
    const int bs = GLFW_KEY_BACKSPACE, left = GLFW_KEY_LEFT, home = GLFW_KEY_HOME, del = GLFW_KEY_DELETE;
    struct Case {
        std::string label;
        std::vector<InputEvent> edit;
        std::string want;
    };
    std::vector<InputEvent> around;
    for (auto& e : typed_text(U" an")) around.push_back(e);
    std::vector<InputEvent> inside{press(left), release(left)};
    for (auto& e : typed(U'x')) inside.push_back(e);
    std::vector<InputEvent> front{press(home), release(home), press(del), release(del)};
    const Case cases[] = {
        {"Kurz 🎹", around, "Kurz 🎹 an"},
        {"Kurz 🎹", inside, "Kurz x🎹"},
        {"Kurz 🎹", front, "urz 🎹"},
        {"🎹🎸", {press(bs), release(bs)}, "🎹"},
        {"a", typed_text(U"🎹€"), "a🎹€"},
    };
    for (const Case& c : cases) {
        LabelField l(c.label);
        l.click_into();
        l.push(c.edit);
        l.run();
        l.click_elsewhere();
        EXPECT_EQ(key1(l).label, c.want);
        // The file the engine writes holds exactly that text.
        auto sent = applied(l);
        ASSERT_TRUE(sent) << c.want;
        config::Config want = l.original;
        want.keys["1"].label = c.want;
        EXPECT_EQ(*sent, want);
        auto text = config::serialize_config(*sent);
        ASSERT_TRUE(text.ok());
        EXPECT_NE(text->find("label = \"" + c.want + "\"\n"), std::string::npos) << *text;
    }
}

TEST(TextFields, PastingTextWithAnEmoji) {
    LabelField l(std::nullopt);
    l.clipboard = "Licht 🎹 an";
    l.click_into();
    int mod = shortcut_key();
    l.push({press(mod), press(GLFW_KEY_V), release(GLFW_KEY_V), release(mod)});
    l.run();
    l.click_elsewhere();
    EXPECT_EQ(key1(l).label, "Licht 🎹 an");
    auto sent = applied(l);
    ASSERT_TRUE(sent);
    auto text = config::serialize_config(*sent);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("label = \"Licht 🎹 an\"\n"), std::string::npos) << *text;
}

}  // namespace
}  // namespace vestrel::gui
