/*
 * Checks the widgets' sizes, colours and positions as plain numbers, then draws widgets in
 * headless ImGui frames and clicks them. A frame test keeps its state in locals that a body lambda
 * captures and changes each time it is drawn. The fixture wraps that body in a fixed window and
 * notes where the content starts. Click tests draw one frame first, because the positions they aim
 * at are only known after it.
 */
#include "gui/widgets.hpp"

#include "gui_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vestrel::gui {
namespace {

// The two columns and a gap of 8 fill the width: 250 + 142 + 8 = 400. At 200 the first column
// holds at 120 and the second shrinks to 72; at 270 the first is at 120 while the second still has
// 142.
TEST(WidgetMeasures, DescribedRowColumns) {
    EXPECT_EQ(described_row_columns(400), (DescribedColumns{250, 142}));
    EXPECT_EQ(described_row_columns(200), (DescribedColumns{120, 72}));
    EXPECT_EQ(described_row_columns(270), (DescribedColumns{120, 142}));
}

// A pill is 24 plus its label, and 12 more with the flag set: 50 + 24 + 12 = 86. A segment is its
// label plus 22, and the whole control adds 4: 52 + 62 + 47 + 4 = 165.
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
    // Halfway, each channel is the mean of both ends, rounded: red (0x5A + 0x30) / 2 = 0x45, green
    // 149.5 becomes 150, which is 0x96.
    EXPECT_EQ(toggle_track_colour(true, 0.5f), (Rgba{0x45, 0x96, 0x5B, 255}));
    // The knob's centre stays 11 inside either end of the track: 100 + 11 and 138 - 11.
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
        // Begin() takes the padding in effect when it is called, so the push comes before it. The
        // pop follows at once so that the body draws with the normal style.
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
    // One key before the move, one in the frame that moves the row by 21, and one after it; a lost
    // edit would leave fewer than three "c".
    for (float s : {0.0f, 21.0f, 21.0f}) {
        shift = s;
        h.type("c");
        frame(body);
    }
    EXPECT_EQ(text, "abccc");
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
    // Keeps the result of each frame, since a click may take several and the change must show up
    // in exactly one of them.
    auto body = [&] { changes.push_back(segmented_control<Mode>("saver", mode, options)); };
    frame(body);
    // The first segment starts 2 in; clicking it (already selected) changes nothing.
    click(ImVec2(origin.x + 10, origin.y + 13), body);
    EXPECT_EQ(mode, Mode::Dim);
    for (bool c : changes) EXPECT_FALSE(c);
    changes.clear();
    // The same rule as segment_widths(): label plus 22. With the inset of 2, another 10 lands
    // inside the second segment.
    float first = text_size({Family::Proportional, 12.5f}, "Dimmen").x + 22;
    click(ImVec2(origin.x + 2 + first + 10, origin.y + 13), body);
    EXPECT_EQ(mode, Mode::Off);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), true), 1);
}

TEST_F(WidgetFrames, EmptySegmentedControlIsABackgroundOnly) {
    int index = -1;
    // Starts as true so that the false below has to come from the call.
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
        // Results are gathered with |= because a later frame of the same click would otherwise
        // overwrite the one that reported it.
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
    // Computed from the floored pointer, not from 75 %: with the origin at 100, x is 207, and (207
    // - 109.6) / 130.8 gives 74.
    EXPECT_EQ(value, std::lround((x - rail_left) / (rail_right - rail_left) * 100));
}

}  // namespace
}  // namespace vestrel::gui
