// The shared value fields: service status texts, the whole-number store of
// sliders, the known-names filter and the name–value list editor.
#include "gui/widgets/value_fields.hpp"

#include "gui_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vestrel::gui {
namespace {

namespace st = live::service_status;

// Each case compares text and colour together. The last argument supplies the word for the
// connected state, and a name that comes with the status follows it in brackets, so "anna" gives
// "Angemeldet (anna)".
TEST(ServiceStatusText, Table) {
    const StatusColours c = status_colours(kDarkPalette);
    EXPECT_EQ(c, (StatusColours{opaque(0x6C6C72), opaque(0x30D158), opaque(0xFF453A), opaque(0xFF9F0A)}));
    std::string long_error(200, 'e');
    struct Case {
        live::ServiceStatus status;
        StatusText want;
    };
    const Case cases[] = {
        {st::Off{}, {"Nicht eingerichtet", c.off}},
        {st::Connecting{}, {"Verbindet …", c.connecting}},
        {st::Connected{}, {"Angemeldet", c.connected}},
        {st::Connected{"anna"}, {"Angemeldet (anna)", c.connected}},
        {st::Failed{"Timeout"}, {"Nicht erreichbar: Timeout", c.failed}},
        // At most 69 characters of a long error, then "…".
        {st::Failed{long_error}, {"Nicht erreichbar: " + std::string(69, 'e') + "…", c.failed}},
    };
    for (const auto& k : cases) EXPECT_EQ(service_status_text(c, k.status, "Angemeldet"), k.want);
}

// The fraction is cut towards zero, so -25.9 gives -25 and not -26, and values outside the target
// type stop at its nearest limit. NaN has no nearest limit and becomes 0. C++ leaves a plain cast
// of such doubles undefined, so these cases matter.
TEST(WholeValue, DropsTheFractionAndLimitsToTheRange) {
    EXPECT_EQ(whole_value<uint8_t>(42.9), 42);
    EXPECT_EQ(whole_value<uint8_t>(-0.5), 0);
    EXPECT_EQ(whole_value<uint8_t>(-3), 0);
    EXPECT_EQ(whole_value<uint8_t>(255.99), 255);
    EXPECT_EQ(whole_value<uint8_t>(300), 255);
    EXPECT_EQ(whole_value<uint8_t>(std::nan("")), 0);
    EXPECT_EQ(whole_value<uint32_t>(5000.7), 5000u);
    EXPECT_EQ(whole_value<uint32_t>(-1), 0u);
    EXPECT_EQ(whole_value<uint32_t>(1e12), 4294967295u);
    EXPECT_EQ(whole_value<int32_t>(-25.9), -25);
    EXPECT_EQ(whole_value<int32_t>(-1e12), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(whole_value<int32_t>(1e12), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(whole_value<int32_t>(std::numeric_limits<double>::infinity()), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(whole_value<uint16_t>(std::nan("")), 0);
}

// Only the map's keys count, not their flags: "Mikro" stays although its flag is false. "Fremd"
// drops out because the inputs lack it, "Kamera" because the map does.
TEST(CollectKnownNames, KeepsListOrder) {
    std::vector<std::string> inputs = {"Mikro", "Desktop-Audio", "Kamera", "Musik"};
    std::map<std::string, bool> muted = {{"Musik", true}, {"Mikro", false}, {"Fremd", true}};
    EXPECT_EQ(collect_known_names(inputs, muted), (std::vector<std::string>{"Mikro", "Musik"}));
    EXPECT_TRUE(collect_known_names(inputs, {}).empty());
}

// Nothing is trimmed: two blanks are a value of their own, and only the zero-length string turns
// into nullopt.
TEST(OptionalFromEdit, EmptyIsAbsentBlanksStay) {
    EXPECT_EQ(optional_from_edit(""), std::nullopt);
    EXPECT_EQ(optional_from_edit("  "), "  ");
    EXPECT_EQ(optional_from_edit("x"), "x");
}

// Draws the editor on a list that outlives the frames, so a change made by one click is there for
// the next. Buttons are found by their noted names instead of fixed coordinates.
struct PairFrames : testing::Test {
    test::Headless h;
    std::vector<config::Pair> pairs;
    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 600));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        pair_list_editor("query", "URL-Parameter", pairs);
        ImGui::End();
    }
    std::vector<ImRect> items(std::string_view id) {
        std::vector<ImRect> out;
        for (const auto& [name, rect] : h.ui->items) {
            if (name == id) out.push_back(rect);
        }
        return out;
    }
    // Draws one frame to learn where the item is now, then clicks its centre. Clearing first keeps
    // rectangles from before the last list change out of the search. `n` counts from 0 among items
    // of the same name.
    void click(std::string_view id, size_t n = 0) {
        h.ui->items.clear();
        h.frame([&] { draw(); });
        auto found = items(id);
        ASSERT_GT(found.size(), n) << id;
        ImVec2 at = found[n].GetCenter();
        h.ui->items.clear();
        h.click(at, [&] { draw(); });
    }
};

TEST_F(PairFrames, AddKeepsEmptyPairsAndRemoveMovesTheRestUp) {
    // click() finds its targets in the noted items, so noting is on before the first click.
    h.ui->note_items = true;
    click("query-add");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], config::Pair{});
    click("query-add");
    click("query-add");
    ASSERT_EQ(pairs.size(), 3u);
    pairs[0].name = "a";
    pairs[1].name = "b";
    pairs[2].name = "c";
    // The number in the name is an index from 0: this removes "b", and "c" moves from index 2 to
    // 1.
    click("query-remove-1");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].name, "a");
    EXPECT_EQ(pairs[1].name, "c");
}

}  // namespace
}  // namespace vestrel::gui
