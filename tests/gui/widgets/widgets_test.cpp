#include "gui/widgets/widgets.hpp"

#include "gui/widgets/draw.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

namespace vestrel::gui {
namespace {

TEST(WidgetMeasures, DescribedRowColumns) {
    EXPECT_EQ(described_row_columns(400), (DescribedColumns{250, 142}));
    EXPECT_EQ(described_row_columns(200), (DescribedColumns{120, 72}));
    EXPECT_EQ(described_row_columns(270), (DescribedColumns{120, 142}));
}

TEST(WidgetMeasures, ChipsSegmentsAndSwitch) {
    EXPECT_EQ(pill_tab_width(0, false), 24);
    EXPECT_EQ(pill_tab_width(0, true), 36);
    EXPECT_EQ(pill_tab_width(50, true), 86);
    const float labels[] = {30, 40, 25};
    EXPECT_EQ(segment_widths(labels), (std::vector<float>{52, 62, 47}));
    EXPECT_EQ(segmented_width(labels), 165);
    EXPECT_EQ(segmented_width({}), 4);
    EXPECT_EQ(toggle_track_colour(true, 0), opaque(0x5A5A5E));
    EXPECT_EQ(toggle_track_colour(true, 1), opaque(0x30D158));
    EXPECT_EQ(toggle_track_colour(false, 0), opaque(0xD1D1D6));
    EXPECT_EQ(toggle_track_colour(false, 1), opaque(0x28A745));
    EXPECT_EQ(toggle_track_colour(true, 0.5f), (Rgba{0x45, 0x96, 0x5B, 255}));
    EXPECT_EQ(toggle_knob_x(100, 138, 0), 111);
    EXPECT_EQ(toggle_knob_x(100, 138, 1), 127);
}

struct WidgetFrames : testing::Test {
    test::Headless h;
    ImVec2 origin;

    // Draws the body inside a fixed window at (100, 100) of 400 × 300.
    void frame(const std::function<void()>& body) {
        h.frame([&] { in_window(body); });
    }
    void click(ImVec2 p, const std::function<void()>& body) {
        h.click(p, [&] { in_window(body); });
    }
    void in_window(const std::function<void()>& body) {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        origin = ImGui::GetCursorScreenPos();
        body();
        ImGui::End();
    }
};

TEST_F(WidgetFrames, FormRowPutsTheFieldAtTheRightEdge) {
    ImVec2 field_pos;
    float row_bottom = 0;
    frame([&] {
        form_row("Name", [&](RightToLeft& r) { field_pos = r.place(ImVec2(60, 24)); });
        row_bottom = ImGui::GetCursorScreenPos().y;
    });
    EXPECT_EQ(field_pos.x, 100 + 400 - 60);
    EXPECT_EQ(field_pos.y, 100 + (38 - 24) / 2);
    EXPECT_EQ(row_bottom, 100 + 38 + 8);  // the row, then the item spacing
}

// A line that appears above a row (a warning, say) moves the row's field; the
// field being typed into keeps its edit and takes the next key.
TEST_F(WidgetFrames, ARowsFieldKeepsItsEditWhenTheRowMoves) {
    std::string text = "ab";
    float shift = 0;
    ImRect field;
    auto body = [&] {
        vspace(shift);
        form_row("Name", [&](RightToLeft& r) {
            r.place(ImVec2(120, 26));
            TextFieldOptions o;
            o.width = 120;
            field = themed_text_edit("name", text, o).rect;
        });
    };
    frame(body);
    click(field.GetCenter(), body);
    for (float s : {0.0f, 21.0f, 21.0f}) {
        shift = s;
        h.type("c");
        frame(body);
    }
    EXPECT_EQ(text, "abccc");
}

// A field at the top left of a window: a single- or multi-line text field
// on `text`, or a whole-number field (1 to 65535) on the number `text`
// holds, typed into after a double-click.
enum class FieldKind { SingleLine, MultiLine, Number };

struct TextField {
    test::Headless h;
    std::string text;
    FieldKind kind = FieldKind::SingleLine;
    ImRect field;
    void body() {
        if (kind == FieldKind::Number) {
            int value = std::stoi(text);
            field = number_field("port", value, 1, 65535, 72).rect;
            text = std::to_string(value);
            return;
        }
        TextFieldOptions o;
        o.width = 200;
        o.multiline = kind == FieldKind::MultiLine;
        o.height = 60;
        field = themed_text_edit("notes", text, o).rect;
    }
    void in_window(const std::function<void()>& content) {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        content();
        ImGui::End();
    }
    void frame(const std::function<void()>& content) {
        h.frame([&] { in_window(content); });
    }
    void click(ImVec2 p, const std::function<void()>& content) {
        h.click(p, [&] { in_window(content); });
    }
    void draw() {
        frame([&] { body(); });
    }
    // Into the field, near its right end; a number field takes typing after
    // a double-click.
    void click_field() {
        const ImVec2 at(field.Max.x - 4, field.Min.y + 10);
        click(at, [&] { body(); });
        if (kind == FieldKind::Number) click(at, [&] { body(); });
    }
    void click_beside() {
        click(ImVec2(450, 350), [&] { body(); });
    }
    // One character per frame, as typed.
    void type(std::string_view chars) {
        for (char ch : chars) {
            h.type(std::string(1, ch));
            draw();
        }
    }
    void press(ImGuiKey key) {
        h.key(key, true);
        draw();
        h.key(key, false);
        draw();
    }
    void undo() {
        h.modifiers(true, false);
        press(ImGuiKey_Z);
        h.modifiers(false, false);
    }
    bool active() const { return GImGui->ActiveId != 0 && GImGui->ActiveId == GImGui->InputTextState.ID; }
};

// Typed into, left, the text replaced by something else (a reload, a cleared
// key), the field clicked again and Ctrl+Z pressed: nothing of the old text's
// history is replayed onto the new one (the toolkit would write outside the
// text). The same field left alone keeps its history.
TEST(TextFields, UndoNeverReplaysTheHistoryOfAReplacedText) {
    struct Case {
        FieldKind kind;
        std::optional<std::string> replaced_by;  // none: the text stays the field's
        std::string want;
    };
    // A text field: "123" typed after "Hallo Welt", then "!" after the undo.
    // The number field: the port 1883 shortened to 188 with End and
    // Backspace, then "5" after the undo.
    const Case cases[] = {
        {FieldKind::SingleLine, "Extern", "Extern!"},
        {FieldKind::MultiLine, "Extern", "Extern!"},
        {FieldKind::SingleLine, "", "!"},
        {FieldKind::MultiLine, "", "!"},
        {FieldKind::SingleLine, "Ein viel längerer Text von außen", "Ein viel längerer Text von außen!"},
        {FieldKind::SingleLine, std::nullopt, "Hallo Welt12!"},
        {FieldKind::MultiLine, std::nullopt, "Hallo Welt12!"},
        {FieldKind::Number, "80", "805"},
        {FieldKind::Number, "8", "85"},
        {FieldKind::Number, std::nullopt, "18835"},
    };
    const char* kinds[] = {"single-line", "multi-line", "number"};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} field, replaced by „{}“", kinds[int(c.kind)], c.replaced_by.value_or("(nothing)")));
        const bool number = c.kind == FieldKind::Number;
        TextField f;
        f.kind = c.kind;
        f.text = number ? "1883" : "Hallo Welt";
        f.draw();
        f.click_field();
        ASSERT_TRUE(f.active());
        if (number) {
            f.press(ImGuiKey_End);
            f.press(ImGuiKey_Backspace);
        } else {
            f.type("123");
        }
        f.click_beside();
        ASSERT_FALSE(f.active());
        ASSERT_EQ(f.text, number ? "188" : "Hallo Welt123");
        if (c.replaced_by) f.text = *c.replaced_by;
        f.draw();
        f.click_field();
        f.undo();
        f.type(number ? "5" : "!");
        EXPECT_EQ(f.text, c.want);
    }
}

// Replaced while it is being typed into — a frame after the last key, or
// right after a key when the window says it replaced all texts (a reload):
// the edit ends, and neither the old text nor the next key is written over
// the new one.
TEST(TextFields, ATextReplacedWhileTypedIntoEndsTheEdit) {
    for (bool multi : {false, true}) {
        for (bool right_after_a_key : {false, true}) {
            SCOPED_TRACE(fmt::format("{} line, {}", multi ? "multi" : "single",
                                     right_after_a_key ? "right after a key" : "a frame later"));
            TextField f;
            f.kind = multi ? FieldKind::MultiLine : FieldKind::SingleLine;
            f.text = "Hallo Welt";
            f.draw();
            f.click_field();
            f.type("123");
            if (right_after_a_key) {
                ++f.h.ui->texts_replaced;
            } else {
                f.draw();
            }
            f.text = "Extern";
            f.draw();
            EXPECT_FALSE(f.active());
            f.type("!");
            f.draw();
            EXPECT_EQ(f.text, "Extern");
        }
    }
}

// A caller that stores the field's change in a form of its own (here without
// trailing blanks) hands that back: the field keeps its edit and its blank,
// and the next key goes on where it was.
TEST(TextFields, TheCallersOwnFormOfAChangeKeepsTheEdit) {
    TextField f;
    std::string stored = "Code";
    auto trimmed_body = [&] {
        f.text = stored;
        f.body();
        stored = f.text.substr(0, f.text.find_last_not_of(' ') + 1);
    };
    f.frame(trimmed_body);
    f.click(ImVec2(f.field.Max.x - 4, f.field.Min.y + 10), trimmed_body);
    for (char ch : std::string_view(", Xcode")) {
        f.h.type(std::string(1, ch));
        f.frame(trimmed_body);
    }
    EXPECT_TRUE(f.active());
    EXPECT_EQ(stored, "Code, Xcode");
}

TEST_F(WidgetFrames, ToggleSwitchFlipsOnClickAndAnimates) {
    bool value = false;
    Response last;
    auto body = [&] { last = toggle_switch("t", value); };
    frame(body);
    click(ImVec2(origin.x + 19, origin.y + 11), body);
    EXPECT_TRUE(value);
    EXPECT_GT(h.host.repaints, 0);  // still animating
    EXPECT_EQ(last.rect.GetWidth(), 38);
    EXPECT_EQ(last.rect.GetHeight(), 22);
}

TEST_F(WidgetFrames, SegmentedControlReportsOnlyARealChangeAtOnce) {
    enum class Mode { Dim, Off };
    const SegmentOption<Mode> options[] = {{Mode::Dim, "Dimmen"}, {Mode::Off, "Ausschalten"}};
    Mode mode = Mode::Dim;
    std::vector<bool> changes;
    auto body = [&] { changes.push_back(segmented_control<Mode>("saver", mode, options)); };
    frame(body);
    // The first segment starts 2 in; clicking it (already selected) changes nothing.
    click(ImVec2(origin.x + 10, origin.y + 13), body);
    EXPECT_EQ(mode, Mode::Dim);
    for (bool c : changes) EXPECT_FALSE(c);
    changes.clear();
    float first = text_size({Family::Proportional, 12.5f}, "Dimmen").x + 22;
    click(ImVec2(origin.x + 2 + first + 10, origin.y + 13), body);
    EXPECT_EQ(mode, Mode::Off);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), true), 1);
}

TEST_F(WidgetFrames, EmptySegmentedControlIsABackgroundOnly) {
    int index = -1;
    bool changed = true;
    ImVec2 size;
    frame([&] {
        changed = segmented_control_index("none", index, {});
        size = ImGui::GetItemRectSize();
    });
    EXPECT_FALSE(changed);
    EXPECT_EQ(size.x, 4);
    EXPECT_EQ(size.y, 26);
}

TEST_F(WidgetFrames, PillTabWithEmptyLabel) {
    ImVec2 a, b;
    frame([&] {
        a = pill_tab("p1", "", false, false).rect.GetSize();
        b = pill_tab("p2", "", true, true).rect.GetSize();
    });
    EXPECT_EQ(a.x, 24);
    EXPECT_EQ(b.x, 36);
    EXPECT_EQ(a.y, 26);
}

TEST_F(WidgetFrames, NavRowAndSliderReportClicks) {
    bool clicked = false;
    int value = 10;
    bool slider_changed = false;
    auto body = [&] {
        clicked |= nav_row("n", "x", "Audio", false);
        slider_changed |= value_slider("s", value, 0, 100, " %");
    };
    frame(body);
    click(ImVec2(origin.x + 50, origin.y + 15), body);
    EXPECT_TRUE(clicked);
    // The slider's rail runs 9.6 in from both ends of its 150 points.
    float rail_left = origin.x + 9.6f, rail_right = origin.x + 150 - 9.6f;
    float x = std::floor(rail_left + (rail_right - rail_left) * 0.75f);  // ImGui floors the pointer
    click(ImVec2(x, origin.y + 30 + 8 + 12), body);
    EXPECT_TRUE(slider_changed);
    EXPECT_EQ(value, std::lround((x - rail_left) / (rail_right - rail_left) * 100));
}

// ---------------------------------------------------------------- hover texts

using test::shown_tooltip;

struct HoverTexts : WidgetFrames {
    ImRect button;
    std::string text = "Seite hinzufügen";
    float button_x = 0;  // from the window's left edge
    void body() {
        ImGui::SetCursorScreenPos(ImVec2(origin.x + button_x, origin.y));
        button = icon_button("b", "plus", text).rect;
    }
    // Frames with the pointer resting on the button for about `seconds`.
    void rest(float seconds) {
        int n = int(std::lround(seconds * 60.0f));
        for (int i = 0; i < n; ++i) {
            h.mouse(button.GetCenter(), false);
            frame([&] { body(); });
        }
    }
};

TEST_F(HoverTexts, WaitHalfASecondAndAskForThatRepaint) {
    frame([&] { body(); });
    rest(0.25f);
    EXPECT_FALSE(shown_tooltip());
    // The window sleeps between events: the text's time must wake it.
    // 14 frames of 1/60 s rested: the rest of the half second.
    ASSERT_FALSE(h.host.repaint_after.empty());
    EXPECT_NEAR(double(h.host.repaint_after.back().count()), 500.0 - 14 * 1000.0 / 60, 2.0);
    // ImGui measures the text in the frame it first appears and shows it
    // from the next, which is asked for as well.
    const int repaints = h.host.repaints;
    rest(0.3f);
    EXPECT_TRUE(shown_tooltip());
    EXPECT_GT(h.host.repaints, repaints);
    // Away and back: the wait starts again.
    h.mouse(ImVec2(10, 10), false);
    frame([&] { body(); });
    rest(0.1f);
    EXPECT_FALSE(shown_tooltip());
}

TEST_F(HoverTexts, ALongTextWrapsAndStaysInsideTheWindowAtItsRightEdge) {
    text =
        "Ersetzt das Bild, das das Gerät beim Einstecken zeigt. Es wird auf 320 × 240 zugeschnitten und liegt hinter "
        "allen sechs Tasten. Das Bild bleibt im Gerät gespeichert, bis du ein anderes aufspielst – das ursprüngliche "
        "lässt sich nicht zurückholen.";
    ImGui::GetIO().DisplaySize = ImVec2(510, 760);  // the display ends 10 points right of the button
    button_x = 400 - 30;
    frame([&] { body(); });
    rest(0.6f);
    auto tip = shown_tooltip();
    ASSERT_TRUE(tip);
    EXPECT_GE(tip->Min.x, 0);
    EXPECT_LE(tip->Max.x, 510);
    EXPECT_LE(tip->GetWidth(), kTooltipWrap + 2 * ImGui::GetStyle().WindowPadding.x + 1);
    EXPECT_GT(tip->GetHeight(), 3 * text_size(kBody, "Ag").y);  // wrapped onto several lines
}

// ---------------------------------------------------------------- shadows

ImRect vertex_bounds(const ImDrawList* dl) {
    ImRect r(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    for (const ImDrawVert& v : dl->VtxBuffer) r.Add(v.pos);
    return r;
}

// The list drawn right before a window's own, when it is one of the
// frame's shadows.
const ImDrawList* shadow_before(const UiContext& ui, const ImGuiWindow* w) {
    ImDrawData* dd = ImGui::GetDrawData();
    for (int i = 1; i < dd->CmdListsCount; ++i) {
        if (dd->CmdLists[i] != w->DrawList) continue;
        for (const auto& s : ui.shadow_lists) {
            if (s.get() == dd->CmdLists[i - 1]) return s.get();
        }
    }
    return nullptr;
}

TEST(Shadows, PopupsMenusAndTooltipsGetTheThemesShadowModalsDrawTheirOwn) {
    for (ImGuiWindowFlags kind : {ImGuiWindowFlags_Popup, ImGuiWindowFlags_Tooltip, ImGuiWindowFlags_Modal}) {
        test::Headless h;
        ImGuiWindow* popup = nullptr;
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(200, 200));
            ImGui::SetNextWindowSize(ImVec2(100, 50));
            if (kind == ImGuiWindowFlags_Tooltip) {
                ImGui::BeginTooltip();
                popup = ImGui::GetCurrentWindow();
                ImGui::EndTooltip();
                return;
            }
            const char* id = kind == ImGuiWindowFlags_Modal ? "m" : "p";
            if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
            if (kind == ImGuiWindowFlags_Modal ? ImGui::BeginPopupModal(id) : ImGui::BeginPopup(id)) {
                popup = ImGui::GetCurrentWindow();
                ImGui::TextUnformatted("Inhalt");
                ImGui::EndPopup();
            }
        };
        h.frame(body);  // a popup is measured in its first frame and shown from the second
        h.frame(body);
        ASSERT_NE(popup, nullptr);
        const ImDrawList* shadow = shadow_before(*h.ui, popup);
        if (kind == ImGuiWindowFlags_Modal) {
            EXPECT_EQ(shadow, nullptr);
            continue;
        }
        ASSERT_NE(shadow, nullptr) << kind;
        // 6 points down, 20 of blur: the shade reaches 16 below the popup and 10 beside it.
        ImRect b = vertex_bounds(shadow);
        EXPECT_NEAR(b.Max.y, 250 + 6 + 10, 1.0f) << kind;
        EXPECT_NEAR(b.Min.x, 200 - 10, 1.0f) << kind;
        EXPECT_NEAR(b.Min.y, 200 + 6 - 10, 1.0f) << kind;
    }
}

// ---------------------------------------------------------------- scroll areas

struct ScrollArea : WidgetFrames {
    float full_width = 0;
    float scroll = 0;
    ImRect row;
    bool row_hovered = false;
    void body() {
        begin_scroll_area("s", ImVec2(200, 100));
        scroll = ImGui::GetScrollY();
        full_width = area_width();
        ImVec2 p = ImGui::GetCursorScreenPos();
        row = ImRect(p, ImVec2(p.x + full_width, p.y + 24));
        ImGui::ItemSize(row.GetSize());
        row_hovered = interact("row", row).hovered;
        vspace(500);
        end_scroll_area();
    }
    void step() { frame([&] { body(); }); }
};

TEST_F(ScrollArea, TheContentKeepsItsWidthUnderAFloatingBar) {
    step();
    step();
    EXPECT_EQ(full_width, 200);
    // The bar lies over the last 7 points and takes the pointer first.
    ImVec2 on_bar(origin.x + 200 - 3, origin.y + 5);
    h.mouse(on_bar, false);
    step();
    EXPECT_FALSE(row_hovered);
    h.mouse(ImVec2(on_bar.x - 10, on_bar.y), false);
    step();
    EXPECT_TRUE(row_hovered);
    // Dragging it down moves the content in the same frame.
    float top = row.Min.y;
    h.mouse(on_bar, true);
    step();
    h.mouse(ImVec2(on_bar.x, on_bar.y + 40), true);
    step();
    EXPECT_GT(scroll, 0);
    EXPECT_EQ(row.Min.y, top - scroll);
    h.mouse(ImVec2(on_bar.x, on_bar.y + 40), false);
    step();
}

// ---------------------------------------------------------------- open lists

TEST(DropDownPlacement, BelowAboveOrCutToTheRoom) {
    const ImRect bounds(ImVec2(0, 8), ImVec2(1000, 752));
    struct Row {
        float button_top;
        float height;
        DropPlacement want;
    };
    const Row rows[] = {
        {100, 300, {false, 128, 300}},  // room below
        {100, 624, {false, 128, 624}},  // exactly the room below
        {600, 300, {true, 596, 300}},   // no room below, enough above
        {448, 500, {true, 444, 436}},   // neither: more room above, cut to it
        {300, 600, {false, 328, 424}},  // neither: more room below, cut to it
    };
    for (const Row& r : rows) {
        ImRect button(ImVec2(10, r.button_top), ImVec2(110, r.button_top + 24));
        EXPECT_EQ(place_drop_down(button, r.height, bounds, 4), r.want) << r.button_top << " " << r.height;
    }
}

}  // namespace
}  // namespace vestrel::gui
