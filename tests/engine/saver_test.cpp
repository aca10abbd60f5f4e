// The display saver, overlays and page switching on a connected controller.
#include "engine_fixture.hpp"

#include "engine/saver.hpp"
#include "engine/snapshot.hpp"
#include "render/faces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One key with a label and a harmless action: the label shows whether the key is drawn, the action
// leaves "Taste 1 delay" in the harness's record when a press gets through.
const char* const kKey1 = R"(
[keys.1]
label = "Eins"
action = { type = "delay", ms = 1 }
)";

// The order matters in TOML: brightness must stand before the first table header, or it would
// belong to [saver]. The given lines fill that table, and kKey1 ends with a newline, so a test may
// append further tables.
std::string saver_config(const std::string& saver, int brightness = 60) {
    return fmt::format("brightness = {}\n[saver]\n{}\n{}", brightness, saver, kKey1);
}

// Idle time → saver state and the brightness on the wire.
struct IdleCase {
    // The lines inside the [saver] table, separated by newlines.
    std::string saver;
    int brightness;
    int idle_ms;
    SaverState state;
    // Exactly the lines logged while idle; an empty list means that nothing may be logged.
    Texts log;
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// IdleCase. Line ends become spaces to keep a case's description on one line.
void PrintTo(const IdleCase& c, std::ostream* os) {
    std::string saver = c.saver;
    std::replace(saver.begin(), saver.end(), '\n', ' ');
    *os << c.idle_ms << " ms idle, " << saver;
}
class Saver : public ::testing::TestWithParam<IdleCase> {};

TEST_P(Saver, IdleTimeGivesStateAndBrightness) {
    const IdleCase c = GetParam();
    EngineHarness h;
    h.write_config(saver_config(c.saver, c.brightness));
    h.plug();
    h.start();
    // Drops what the start logged, so that the comparison below sees only the saver's lines.
    h.new_log();
    h.advance(milliseconds(c.idle_ms));
    EXPECT_EQ(h.engine().saver_state, c.state);
    EXPECT_EQ(h.shared().saver_state, c.state);
    EXPECT_EQ(h.new_log(), c.log);
}

// The limit itself counts as idle: 59'900 ms leaves the displays on, 60'000 ms switches them. Zero
// minutes turns the saver off, even after an hour. With dim_to equal to the brightness of 60 the
// state stays On and nothing is logged. 4294967295 minutes is the largest 32-bit value, so
// converting it to seconds or milliseconds in 32 bits would wrap to a different time.
INSTANTIATE_TEST_SUITE_P(
    Cases, Saver,
    ::testing::Values(
        IdleCase{"after_minutes = 1", 60, 59'900, SaverState::On, {}},
        IdleCase{"after_minutes = 1", 60, 60'000, SaverState::Dimmed, {"Keine Eingabe – Displays gedimmt."}},
        IdleCase{"after_minutes = 1\nmode = \"off\"", 60, 60'000, SaverState::Off, {"Keine Eingabe – Displays aus."}},
        IdleCase{"after_minutes = 0", 60, 3'600'000, SaverState::On, {}},
        IdleCase{"after_minutes = 1\ndim_to = 60", 60, 120'000, SaverState::On, {}},  // nothing to dim
        IdleCase{"after_minutes = 4294967295", 60, 120'000, SaverState::On, {}}));    // no overflow

TEST(SaverOff, DrawsEveryKeyBlackOnceAndTheFirstPressOnlyWakes) {
    EngineHarness h;
    h.write_config(saver_config("after_minutes = 1\nmode = \"off\""));
    h.plug();
    h.start();
    h.new_actions();
    // Stops 50 ms short of the minute, so that after the wire is emptied the next step holds only
    // what switching off sends.
    h.advance(milliseconds(59'950));
    h.new_wire();
    h.advance(milliseconds(50));
    Texts wire = without_keep_alive(h.new_wire());
    ASSERT_FALSE(wire.empty());
    // The third byte is the brightness: 00 here, and 3c, which is 60, once the displays wake.
    EXPECT_EQ(wire.front(), "LIG 00 00 00 00");
    EXPECT_EQ(count_images(wire), 1u) << "only key 1 was not black already";
    for (const auto& face : h.task->sent_faces()) {
        ASSERT_TRUE(face);
        EXPECT_EQ(face->bg, (config::Rgb{0, 0, 0}));
        EXPECT_EQ(face->label, "");
    }
    h.advance(seconds(30));
    EXPECT_TRUE(without_keep_alive(h.new_wire()).empty()) << "nothing more while off";

    h.new_log();
    h.input(0x01);  // press key 1
    EXPECT_TRUE(h.new_actions().empty());
    EXPECT_EQ(h.new_log(), (Texts{"Displays wieder an."}));
    // The displays are on again by now, yet the release still belongs to the press that woke them.
    // Only the next press, further down, runs the action.
    h.input(0x01, 0);  // its release is swallowed too
    EXPECT_TRUE(h.new_actions().empty());
    // The input changes the state and logs at once; brightness and image are looked for on the
    // wire after the next 50 ms.
    h.advance(milliseconds(50));
    wire = without_keep_alive(h.new_wire());
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.front(), "LIG 00 00 3c 00");
    EXPECT_EQ(count_images(wire), 1u);
    EXPECT_EQ(h.shared().input_count, 2u) << "swallowed inputs still count";

    h.input(0x01);
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 1 delay"}));
}

TEST(SaverOff, AKnobTurnWhileOffIsDroppedButWakes) {
    EngineHarness h;
    // The knob's table can follow directly because the text before it ends with a newline.
    h.write_config(saver_config("after_minutes = 1\nmode = \"off\"") + "[knobs.left]\ncw = { type = \"delay\", ms = 1 }\n");
    h.plug();
    h.start();
    h.advance(seconds(61));
    h.new_actions();
    h.input(0x91);
    EXPECT_TRUE(h.new_actions().empty());
    EXPECT_EQ(h.engine().saver_state, SaverState::On);
    // A turn has no release to swallow, so the very next one runs its action.
    h.input(0x91);
    EXPECT_EQ(h.new_actions(), (Texts{"Regler links delay"}));
}

TEST(SaverDimmed, InputRunsActionsAsUsual) {
    EngineHarness h;
    h.write_config(saver_config("after_minutes = 1"));
    h.plug();
    h.start();
    h.advance(seconds(60));
    ASSERT_EQ(h.engine().saver_state, SaverState::Dimmed);
    // No dim_to is given, and the brightness sent is 8.
    EXPECT_EQ(without_keep_alive(h.new_wire()).back(), "LIG 00 00 08 00");
    h.new_actions();
    h.input(0x01);
    EXPECT_EQ(h.new_actions(), (Texts{"Taste 1 delay"}));
    h.new_log();
    // Unlike a press while off, which logs the wake-up at once, here the log is emptied after the
    // input and the line still appears: a dimmed display wakes in the step after the action has
    // run.
    h.advance(milliseconds(50));
    EXPECT_EQ(h.new_log(), (Texts{"Displays wieder an."}));
    EXPECT_EQ(without_keep_alive(h.new_wire()).front(), "LIG 00 00 3c 00");
}

TEST(SaverLocked, TheLockTurnsTheDisplaysOffAndEveryPressIsSwallowed) {
    EngineHarness h;
    // Ten minutes is far beyond the time this test lets pass, so the displays can only go off
    // because of the lock.
    h.write_config(saver_config("after_minutes = 10"));
    h.plug();
    h.start();
    h.new_log();
    h.new_wire();
    h.new_actions();
    h.live->locked = true;
    h.advance(milliseconds(50));
    EXPECT_EQ(h.engine().saver_state, SaverState::LockedOff);
    EXPECT_EQ(h.new_log(), (Texts{"Mac gesperrt – Displays aus."}));
    EXPECT_EQ(h.new_wire().front(), "LIG 00 00 00 00");
    // Press and release while locked neither run the action nor wake the displays, and log
    // nothing, even a second later.
    h.input(0x01);
    h.input(0x01, 0);
    h.advance(seconds(1));
    EXPECT_TRUE(h.new_actions().empty());
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.engine().saver_state, SaverState::LockedOff);

    h.live->locked = false;
    // No time passes between unlocking and this press; the input alone is enough for the engine to
    // leave LockedOff.
    h.input(0x01);
    EXPECT_EQ(h.new_log(), (Texts{"Displays wieder an."}));
    EXPECT_TRUE(h.new_actions().empty()) << "the press that woke the displays is swallowed";
}

// A clock that moves on a microsecond at every reading, as a real one does
// while the engine works.
class CreepingClocks final : public Clocks {
public:
    // The base is shared with the harness, so moving the manual clock still moves this one.
    explicit CreepingClocks(std::shared_ptr<ManualClocks> base) : base_(std::move(base)) {}
    // Counted up before use: with the base at T the first reading is T + 1 µs, the second T + 2
    // µs, so no two readings are equal while the base stands still.
    SteadyTime monotonic() const override { return base_->monotonic() + std::chrono::microseconds(++reads_); }
    WallTime wall() const override { return base_->wall(); }

private:
    std::shared_ptr<ManualClocks> base_;
    // Mutable because monotonic() is const, atomic so that readings from several threads stay
    // distinct.
    mutable std::atomic<int64_t> reads_{0};
};

TEST(SaverLocked, ConnectingWhileLockedTurnsTheDisplaysOffAtOnce) {
    EngineHarness h;
    h.write_config(saver_config("after_minutes = 10"));
    h.live->locked = true;
    // Wraps the harness's clock before the engine is built; it has to be set before start().
    h.adjust_env = [&h](EngineEnv& env) { env.clocks = std::make_shared<CreepingClocks>(h.clocks); };
    h.plug();
    h.start();
    ASSERT_TRUE(h.task->connected());
    // The test never advances the clock after the start, so the lock must already have been seen
    // during it.
    EXPECT_EQ(h.engine().saver_state, SaverState::LockedOff) << "the first work tick comes at once";
    const Texts log = h.new_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Mac gesperrt – Displays aus."), log.end());
    const Texts wire = without_keep_alive(h.new_wire());
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "LIG 00 00 00 00"), 2) << "after the wake-up, brightness 0";
}

TEST(SaverLocked, WithoutOffWhenLockedTheLockChangesNothing) {
    EngineHarness h;
    h.write_config(saver_config("off_when_locked = false"));
    h.plug();
    h.start();
    h.live->locked = true;
    h.advance(seconds(1));
    EXPECT_EQ(h.engine().saver_state, SaverState::On);
}

// ---------------------------------------------------------------- overlays

TEST(Overlays, AnOverlayIsRemovedAtItsDeadline) {
    std::map<uint8_t, KeyOverlay> overlays;
    const SteadyTime t = SteadyTime{} + seconds(5);
    overlays[0] = KeyOverlay{render::KeyFace{}, t};
    overlays[1] = KeyOverlay{render::KeyFace{}, t + milliseconds(1)};
    // The deadline itself is already too late: at t the overlay ending at t goes, the one ending 1
    // ms later stays.
    prune_expired_overlays(overlays, t);
    EXPECT_EQ(overlays.size(), 1u);
    EXPECT_TRUE(overlays.count(1));
}

TEST(Overlays, OnlyDisplayKeysShowOverlaysAndANewOneReplacesTheOld) {
    EngineHarness h;
    h.start();
    Engine& e = h.engine();
    // A button, a knob and no control at all: none has a display, so these calls leave the map
    // empty.
    show_overlay(e, ControlId{ControlKind::Button, 0}, render::status_face(1, "OK"), milliseconds(2500));
    show_overlay(e, ControlId{ControlKind::Knob, 1}, render::status_face(1, "OK"), milliseconds(2500));
    show_overlay(e, std::nullopt, render::status_face(1, "OK"), milliseconds(2500));
    EXPECT_TRUE(e.overlays.empty());
    show_overlay(e, ControlId{ControlKind::Key, 2}, render::status_face(1, "OK"), milliseconds(2500));
    // The map is keyed by the key's index, so the second face takes the place of the first rather
    // than queueing behind it.
    show_overlay(e, ControlId{ControlKind::Key, 2}, render::status_face(0, "Fehler"), milliseconds(2500));
    ASSERT_EQ(e.overlays.size(), 1u);
    EXPECT_EQ(e.overlays.at(2).face, render::status_face(0, "Fehler"));
    EXPECT_EQ(h.shared().overlay_faces, (std::map<uint8_t, render::KeyFace>{{2, render::status_face(0, "Fehler")}}))
        << "published at once";
}

TEST(Overlays, AResultFlashesForTwoAndAHalfSecondsThenTheKeyIsDrawnAgain) {
    EngineHarness h;
    h.write_config(kKey1);
    h.plug();
    h.start();
    h.new_wire();
    // Key index 0 is the key labelled "Taste 1" and [keys.1] in the config.
    h.event(event::ActionResult{"Taste 1", "OK", "fertig", true, ControlId{ControlKind::Key, 0}, false});
    h.advance(milliseconds(50));
    EXPECT_EQ(h.new_wire(), (Texts{"IMG 0", "STP"}));
    EXPECT_EQ(h.task->sent_faces()[0], render::status_face(1, "OK"));
    // Now 2450 ms after the result, still before the deadline of 2500 ms, and an unchanged overlay
    // is not sent again. The following 100 ms pass the deadline, and the key's own face returns.
    h.advance(milliseconds(2400));
    EXPECT_TRUE(h.new_wire().empty());
    h.advance(milliseconds(100));
    EXPECT_EQ(h.new_wire(), (Texts{"IMG 0", "STP"}));
    EXPECT_EQ(h.task->sent_faces()[0]->label, "Eins");
    EXPECT_TRUE(h.shared().overlay_faces.empty());
}

// ---------------------------------------------------------------- pages

const char* const kPages = R"(
[[pages]]
name = "Musik"
[[pages]]
name = "Code"
apps = ["Xcode"]
)";

TEST(Pages, SwitchingAnnouncesThePageOnTheKeys) {
    EngineHarness h;
    h.write_config(kPages);
    h.start();
    Engine& e = h.engine();
    switch_page(e, 0);
    // The announcement covers six keys: index 1 carries the page's name, index 4 its position, and
    // the others are left without text.
    ASSERT_EQ(e.overlays.size(), 6u);
    EXPECT_EQ(e.overlays.at(1).face.label, "Start");
    EXPECT_EQ(e.overlays.at(1).face.bg, (config::Rgb{0x0A, 0x84, 0xFF}));
    // Two pages are listed, but the unlisted "Start" comes first and counts: Start is 0, Musik 1
    // and Code 2, shown counting from one.
    EXPECT_EQ(e.overlays.at(4).face.label, "1 / 3");
    EXPECT_EQ(e.overlays.at(4).face.bg, (config::Rgb{0x1C, 0x1C, 0x1E}));
    EXPECT_EQ(e.overlays.at(0).face.label, "");
    for (const auto& [k, o] : e.overlays) {
        EXPECT_EQ(o.face.fg, (config::Rgb{0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(o.face.symbol, std::nullopt);
        EXPECT_EQ(o.deadline, h.now() + milliseconds(1200));
    }
    switch_page(e, 2);
    EXPECT_EQ(e.page, 2u);
    EXPECT_EQ(e.overlays.at(1).face.label, "Code");
    EXPECT_EQ(e.overlays.at(4).face.label, "3 / 3");
}

TEST(Pages, WithoutAnnouncementsOrPagesSwitchingOnlyClearsTheOverlays) {
    // announce_pages is put in front because after a [[pages]] header it would belong to that
    // page. The second config is empty, so there is no other page to announce.
    for (const std::string& cfg : {std::string("announce_pages = false\n") + kPages, std::string()}) {
        EngineHarness h;
        h.write_config(cfg);
        h.start();
        Engine& e = h.engine();
        // This overlay would last 2.5 s and no time passes, so if it is gone, the switch removed
        // it.
        show_overlay(e, ControlId{ControlKind::Key, 0}, render::status_face(1, "OK"), milliseconds(2500));
        switch_page(e, 0);
        EXPECT_TRUE(e.overlays.empty());
    }
}

TEST(Pages, ThePageFollowsTheFrontApplication) {
    EngineHarness h;
    h.write_config(kPages);
    h.start();
    h.new_log();
    Engine& e = h.engine();
    h.live->front = "Xcode";
    update_snapshot(e);
    EXPECT_EQ(e.page, 2u);
    EXPECT_EQ(h.new_log(), (Texts{"Xcode ist vorn → Seite „Code“"}));
    // The front application is remembered, and only a change of it can switch the page.
    update_snapshot(e);
    EXPECT_TRUE(h.new_log().empty()) << "the same application switches once";

    h.live->front = "Safari";  // no page lists it, an auto page is current
    update_snapshot(e);
    // Page 2 lists apps, so it is left again for the start page when an application no page lists
    // comes to the front.
    EXPECT_EQ(e.page, 0u);
    EXPECT_EQ(h.new_log(), (Texts{"Safari ist vorn → Seite „Start“"}));

    switch_page(e, 1);  // chosen by hand: a page without apps
    h.live->front = "Finder";
    update_snapshot(e);
    // Page 1 has no apps, so an unlisted application does not take the user away from it.
    EXPECT_EQ(e.page, 1u);
    h.live->front.reset();
    update_snapshot(e);
    // With no application in front the remembered one is cleared too, not kept from before.
    EXPECT_EQ(e.last_front_app, std::nullopt);
}

// ---------------------------------------------------------------- blinking

TEST(Blink, ThePhaseFlipsEveryFourHundredMilliseconds) {
    const WallTime epoch{};
    EXPECT_TRUE(blink_phase_at(epoch));
    EXPECT_TRUE(blink_phase_at(epoch + milliseconds(399)));
    EXPECT_FALSE(blink_phase_at(epoch + milliseconds(400)));
    EXPECT_FALSE(blink_phase_at(epoch + milliseconds(799)));
    EXPECT_TRUE(blink_phase_at(epoch + milliseconds(800)));
    // Times before the epoch: -1 / 400 rounded toward zero is 0, an even step and so on; rounding
    // down would give -1 and the opposite phase.
    EXPECT_TRUE(blink_phase_at(epoch - milliseconds(1)));
}

TEST(Blink, ABlinkingValueRedrawsItsKeyOnEveryTick) {
    EngineHarness h;
    h.write_config("[keys.1]\nshow = \"vpn\"\n");
    h.plug();
    h.start();
    // A round start for the phase: 1'700'000'000'000 ms / 400 is 4'250'000'000, an even step, so
    // the phase is on for the next 400 ms.
    h.clocks->set_wall(WallTime{} + seconds(1'700'000'000));
    h.live->values[live::LiveSource{live::source::Vpn{}}] = live::LiveValue{"VPN", "shield", true, 2};
    // Brings the new value into the engine's snapshot without waiting for a regular refresh; blink
    // is set from it.
    h.event(event::Refresh{});
    EXPECT_TRUE(h.engine().blink);
    h.new_wire();
    h.advance(milliseconds(50));  // wall ...000 + 50: phase on
    EXPECT_EQ(h.new_wire(), (Texts{"IMG 0", "STP"}));
    EXPECT_EQ(h.task->sent_faces()[0]->bg, (config::Rgb{0xFF, 0xFF, 0xFF}));
    // Reaches exactly 400 ms, where the phase turns. The 350 ms give a single image, so the key is
    // drawn again for the flip and not for the time in between.
    h.advance(milliseconds(350));  // 400: phase off
    EXPECT_EQ(h.new_wire(), (Texts{"IMG 0", "STP"}));
    EXPECT_EQ(h.task->sent_faces()[0]->bg, (config::Rgb{0x1F, 0x8A, 0x3B}));
    EXPECT_TRUE(h.shared().audio_status->blink_phase == false);
}

}  // namespace
}  // namespace vestrel::engine
