/*
 * Checks the canvas layout and the small texts around it by calling plain functions, with no
 * window opened. The layout cases build on each other: a width gives an area height, both give a
 * scale, and canvas_map turns an area into a mapping from canvas units to screen points. The rest
 * compare the knob indicator, the life of a status message, the saver texts and the picking and
 * time stamps of log entries.
 */
#include "gui/binding/device_canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace vestrel::gui {
namespace {

TEST(DeviceCanvas, AreaHeightAndScaleFollowTheWidth) {
    struct Case {
        float width;
        float height;
        float scale;
    };
    // Width and height each propose a scale and the smaller wins, kept within 0.5 to 1.5. The
    // heights fit 312 × scale + 56, for example 312 × 1.5 + 56 = 524 and 312 × 0.6 + 56 = 243.2.
    const Case cases[] = {
        {564, 368, 1.0f},   // 520 + 44
        {824, 524, 1.5f},   // from here on the largest
        {1200, 524, 1.5f},
        {356, 243.2f, 0.6f},  // (356 − 44) / 520 = 0.6: the height's lower bound
        {304, 243.2f, 0.5f},  // below 0.6 the height stays, the scale goes on down to 0.5
        {200, 243.2f, 0.5f},
    };
    for (const auto& c : cases) {
        float h = canvas_area_height(c.width);
        EXPECT_NEAR(h, c.height, 1e-3) << c.width;
        EXPECT_NEAR(canvas_scale(c.width, h), c.scale, 1e-4) << c.width;
    }
    // Below 260 points the body (520 × 0.5) is wider than its area.
    EXPECT_GT(kCanvasWidth * canvas_scale(250, canvas_area_height(250)), 250.0f);
    // A side that is not a number is ignored.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The height decides alone here: (356 − 44) / 312 = 1.0.
    EXPECT_FLOAT_EQ(canvas_scale(nan, 356), 1.0f);
    EXPECT_FLOAT_EQ(canvas_scale(824, nan), 1.5f);
}

TEST(DeviceCanvas, UnitsMapToTheCentredCanvas) {
    ImRect area(ImVec2(100, 50), ImVec2(664, 418));  // 564 × 368
    // The 520 × 312 canvas is centred, which leaves (564 − 520) / 2 = 22 at the left and (368 −
    // 312) / 2 = 28 at the top.
    CanvasMap m = canvas_map(area);
    EXPECT_FLOAT_EQ(m.s, 1.0f);
    ImVec2 origin = m.at(0, 0);
    EXPECT_FLOAT_EQ(origin.x, 100 + 22);
    EXPECT_FLOAT_EQ(origin.y, 50 + 28);
    ImRect k5 = m.rect(key_units(4));
    EXPECT_FLOAT_EQ(k5.Min.x, 122 + 128);
    EXPECT_FLOAT_EQ(k5.Min.y, 78 + 128);
    EXPECT_FLOAT_EQ(k5.GetWidth(), 86);
    // Not passed through the map, so these are bare canvas units without the origin of 122, 78.
    ImRect b3 = button_units(2);
    EXPECT_FLOAT_EQ(b3.Min.x, 226);
    EXPECT_FLOAT_EQ(b3.Min.y, 236);
    EXPECT_FLOAT_EQ(b3.GetHeight(), 38);
    EXPECT_FLOAT_EQ(knob_units(1).radius, 62);
    EXPECT_FLOAT_EQ(knob_units(0).centre.x, 366);
    EXPECT_FLOAT_EQ(knob_units(2).centre.x, 462);
}

TEST(DeviceCanvas, KnobIndicatorAngleAndColour) {
    struct Case {
        int32_t counter;
        float dx, dy;  // direction of the indicator
        bool green;
    };
    // Each count turns the indicator by 15° clockwise from straight up, so 3 counts give 45° and
    // sin 45° = √0.5. At 24 it points up again but stays green: the colour depends on the counter,
    // not on the angle.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {0, 0, -1, false},  {1, std::sin(float(M_PI) / 12), -std::cos(float(M_PI) / 12), true},
        {6, 1, 0, true},    {-6, -1, 0, true},
        {12, 0, 1, true},   {24, 0, -1, true},
        {-24, 0, -1, true}, {3, h, -h, true},
    };
    for (const auto& c : cases) {
        KnobIndicator k = knob_indicator(ImVec2(100, 100), 62, 1.0f, c.counter);
        // The lengths are fractions of the radius less 5: 62 − 5 = 57.
        float len_from = 0.52f * 57, len_to = 0.84f * 57;
        EXPECT_NEAR(k.from.x, 100 + c.dx * len_from, 1e-3) << c.counter;
        EXPECT_NEAR(k.from.y, 100 + c.dy * len_from, 1e-3) << c.counter;
        EXPECT_NEAR(k.to.x, 100 + c.dx * len_to, 1e-3) << c.counter;
        EXPECT_NEAR(k.to.y, 100 + c.dy * len_to, 1e-3) << c.counter;
        EXPECT_EQ(k.colour, c.green ? opaque(0x30D158) : opaque(0xE5E5EA)) << c.counter;
    }
    KnobIndicator small = knob_indicator(ImVec2(0, 0), 27, 1.5f, 0);
    EXPECT_FLOAT_EQ(small.width, 4.5f);
    // The 5 comes off before scaling: 0.84 × (27 − 5) × 1.5 = 27.72, upwards and therefore
    // negative.
    EXPECT_NEAR(small.to.y, -0.84f * 22 * 1.5f, 1e-4);
}

TEST(DeviceCanvas, StatusMessageLivesFiveWholeSeconds) {
    using namespace std::chrono;
    const system_clock::time_point made(seconds(1000));
    struct Case {
        milliseconds after;
        bool fresh;
    };
    const Case cases[] = {
        {milliseconds(0), true},     {milliseconds(4999), true}, {milliseconds(5000), false},
        {milliseconds(7000), false}, {milliseconds(-3000), true},  // made "later than now"
    };
    for (const auto& c : cases) EXPECT_EQ(status_message_fresh(made, made + c.after), c.fresh) << c.after.count();
}

TEST(DeviceCanvas, SaverLines) {
    EXPECT_FALSE(saver_line(engine::SaverState::On));
    EXPECT_EQ(*saver_line(engine::SaverState::Dimmed), "Display-Schoner: Die Displays am Gerät sind gedimmt.");
    EXPECT_EQ(*saver_line(engine::SaverState::Off),
              "Display-Schoner: Die Displays am Gerät sind aus. Die nächste Eingabe weckt sie nur.");
    EXPECT_EQ(*saver_line(engine::SaverState::LockedOff), "Der Mac ist gesperrt – die Displays am Gerät sind aus.");
}

TEST(DeviceCanvas, FlaggedItemsNewestFirstWithoutInformation) {
    std::deque<engine::LogEntry> ring;
    auto add = [&](std::string t, uint8_t level) { ring.push_back(engine::LogEntry{std::move(t), 0, 0, level}); };
    add("a", 2);
    add("b", 0);
    add("c", 3);
    add("d", 1);
    add("e", 0);
    add("f", 2);
    // Four entries have a level above 0, so the limit of 3 drops the oldest, "a". Age alone sets
    // the order: "c" has the highest level and still comes last.
    auto items = collect_flagged_items(ring, 3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "f");
    EXPECT_EQ(items[1].text, "d");
    EXPECT_EQ(items[2].text, "c");
    std::deque<engine::LogEntry> info_only{{"x", 0, 0, 0}, {"y", 0, 0, 0}};
    EXPECT_TRUE(collect_flagged_items(info_only, 3).empty());
}

TEST(DeviceCanvas, EntryTimeLabel) {
    // The label shows local time; tzset makes the C library take up the new zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // The three whole days drop out, and 5 h + 61 s reads 05:01:01.
    engine::LogEntry e{"x", 86400 * 3 + 3600 * 5 + 61, 0, 2};
    EXPECT_EQ(entry_time_label(e), "05:01:01");
    e.time_sec = -1;
    EXPECT_EQ(entry_time_label(e), "");
}

}  // namespace
}  // namespace vestrel::gui
