// The engine task: searching, connection start and end, the two ticks, the
// boot image and device errors, on the test clock with the simulated
// controller.
#include "engine_fixture.hpp"
#include "pipe_without_writer.hpp"

#include "config/store.hpp"
#include "engine/commands.hpp"

#include <sorvalix/images.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <thread>

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kNoDevice = "Kein AKP03E gefunden – warte, bis es angeschlossen wird …";

// The order on the wire matters: brightness (3c is 60) and clearing come before the images, one
// STP closes the six images, and the first keep-alive, CONNECT, follows at once.
const Texts kConnectionStart = {"DIS", "LIG 00 00 00 00", "LIG 00 00 3c 00", "CLE 00 00 00 ff", "STP", "IMG *", "IMG *",
                                "IMG *", "IMG *", "IMG *", "IMG *", "STP", "CONNECT"};
const Texts kShutdown = {"CLE 00 00 44 43", "HAN"};

// Key images with their index blurred (their order on the wire is not fixed).
Texts blur_keys(Texts wire) {
    // Works on its own copy, so a test can blur the wire for the comparison and still read the
    // real key indices from the original.
    for (auto& t : wire) {
        if (t.starts_with("IMG ")) t = "IMG *";
    }
    return wire;
}

std::vector<uint8_t> sorted(std::vector<uint8_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Only the kind of status is compared. The value passed in merely names the type, so Connected{}
// matches whatever device info the state holds.
bool is_status(const SharedState& s, auto alternative) {
    return std::holds_alternative<decltype(alternative)>(s.device);
}

TEST(EngineTask, WithoutDeviceItSearchesEverySecondAndSaysSoOnce) {
    EngineHarness h;
    h.start();
    EXPECT_EQ(h.new_log(), (Texts{"Config: " + h.config_path.string(), kNoDevice}));
    EXPECT_EQ(h.task->next_deadline() - h.now(), milliseconds(1000));
    // Three further searches run in this time, at 1000, 2000 and 3000 ms, and none of them repeats
    // the message.
    h.advance(milliseconds(3500));
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_TRUE(is_status(h.shared(), device_status::Searching{}));
    EXPECT_EQ(h.shared().device_message, std::nullopt);

    h.plug();
    // Plugged in at 3500 ms, the controller has to wait for the search at 4000 ms: 499 ms end just
    // before it, one more reaches it.
    h.advance(milliseconds(499));
    EXPECT_FALSE(h.task->connected()) << "found only by the next search";
    h.advance(milliseconds(1));
    ASSERT_TRUE(h.task->connected());
    EXPECT_EQ(h.new_log(), (Texts{"Verbunden mit AJAZZ AKP03E (Rev. 2)."}));
    const SharedState s = h.shared();
    ASSERT_TRUE(is_status(s, device_status::Connected{}));
    const DeviceInfo& info = std::get<device_status::Connected>(s.device).info;
    EXPECT_EQ(info.model, "AJAZZ AKP03E (Rev. 2)");
    EXPECT_EQ(info.serial, "SIM0002");
    EXPECT_EQ(info.protocol_version, 3u);
    EXPECT_EQ(info.product_id, 0x3002);
}

TEST(EngineTask, ConnectionStartSendsBrightnessClearsAndDrawsAllSixKeysThenKeepsAlive) {
    EngineHarness h;
    h.write_config("brightness = 60\n");
    h.plug();
    h.start();
    const Texts wire = h.new_wire();
    EXPECT_EQ(blur_keys(wire), kConnectionStart);
    // The six images may go out in any order, so the indices are sorted; this also shows that no
    // key is sent twice in place of another.
    EXPECT_EQ(sorted(h.keys_sent(wire)), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(h.task->tick_count(), 1u) << "the work tick fires at once";
    EXPECT_EQ(h.task->next_work_tick() - h.now(), milliseconds(50));
    EXPECT_EQ(h.task->next_keep_alive() - h.now(), seconds(10));
}

TEST(EngineTask, NothingIsSentWhileNothingChanges) {
    EngineHarness h;
    h.plug();
    h.start();
    h.new_wire();
    // Stops 10 ms short of the first repeated keep-alive. 9990 ms hold 199 work ticks of 50 ms,
    // and the one at the start makes 200.
    h.advance(milliseconds(9990));
    EXPECT_TRUE(h.new_wire().empty()) << "tenth ticks compare the faces and send nothing, not even STP";
    EXPECT_EQ(h.task->tick_count(), 200u);
}

TEST(EngineTask, KeepAliveEveryTenSecondsAndALateOneShiftsTheNext) {
    EngineHarness h;
    h.plug();
    h.start();
    const SteadyTime t0 = h.now();
    h.new_wire();
    h.advance(seconds(10));
    EXPECT_EQ(h.new_wire(), (Texts{"CONNECT"}));
    // The engine was held up: both ticks are late.
    h.clocks->set(t0 + milliseconds(20'300));
    h.settle();
    EXPECT_EQ(h.new_wire(), (Texts{"CONNECT"}));
    EXPECT_EQ(h.task->next_keep_alive(), t0 + milliseconds(30'300)) << "delayed";
    EXPECT_EQ(h.task->next_work_tick(), t0 + milliseconds(20'350)) << "skipped to the grid";
    const uint32_t ticks = h.task->tick_count();
    h.advance(milliseconds(50));
    EXPECT_EQ(h.task->tick_count(), ticks + 1) << "missed work ticks are not made up";
}

// next_skipping stays on the grid of the old deadline and returns a point strictly after now: 180
// ms late gives 200, but exactly 200 gives 250. next_delaying adds the period to now, so lateness
// is carried on.
TEST(EngineTask, PeriodicDeadlines) {
    const SteadyTime d = SteadyTime{} + seconds(100);
    EXPECT_EQ(next_skipping(d, d, milliseconds(50)), d + milliseconds(50));
    EXPECT_EQ(next_skipping(d, d + milliseconds(180), milliseconds(50)), d + milliseconds(200));
    EXPECT_EQ(next_skipping(d, d + milliseconds(200), milliseconds(50)), d + milliseconds(250));
    EXPECT_EQ(next_delaying(d, d, seconds(10)), d + seconds(10));
    EXPECT_EQ(next_delaying(d, d + milliseconds(300), seconds(10)), d + milliseconds(10'300));
}

TEST(EngineTask, ReleaseShutsDownPausesAndLeavesTheDeviceAlone) {
    EngineHarness h;
    h.plug();
    h.start();
    h.new_wire();
    h.new_log();
    h.command(command::Release{});
    EXPECT_EQ(h.new_wire(), kShutdown);
    EXPECT_EQ(h.new_log(), (Texts{"Verbindung getrennt."}));
    EXPECT_TRUE(is_status(h.shared(), device_status::Released{}));
    EXPECT_EQ(h.sim->open_connections(), 0u);
    // Long enough for five searches with the controller still plugged in: a released device must
    // not be picked up again without a Connect.
    h.advance(seconds(5));
    EXPECT_TRUE(h.new_wire().empty());
    EXPECT_FALSE(h.task->connected());

    // The pause after the release has long passed by now, so the command is handled without any
    // advance of the clock.
    h.command(command::Connect{});
    EXPECT_TRUE(h.task->connected()) << "Connect while released searches at once";
    EXPECT_EQ(blur_keys(h.new_wire()), kConnectionStart);
}

TEST(EngineTask, ReconnectPausesFourHundredMillisecondsThenRedrawsEverything) {
    EngineHarness h;
    h.plug();
    h.start();
    h.new_wire();
    h.command(command::Reconnect{});
    EXPECT_EQ(h.new_wire(), kShutdown);
    // Unlike Release, the status goes to Searching and no Connect is needed: the engine connects
    // by itself once the 400 ms are over.
    EXPECT_TRUE(is_status(h.shared(), device_status::Searching{}));
    h.advance(milliseconds(399));
    EXPECT_FALSE(h.task->connected());
    h.advance(milliseconds(1));
    ASSERT_TRUE(h.task->connected());
    EXPECT_EQ(blur_keys(h.new_wire()), kConnectionStart);
}

TEST(EngineTask, NothingIsHandledDuringThePause) {
    EngineHarness h;
    h.plug();
    h.start();
    h.command(command::Release{});
    // Sent right after the release, Connect waits in the channel. device_wanted stays false until
    // the pause ends at 400 ms, and then the command is handled and the search succeeds in the
    // same step of the clock.
    h.command(command::Connect{});
    h.advance(milliseconds(399));
    EXPECT_FALSE(h.engine().device_wanted);
    h.advance(milliseconds(1));
    EXPECT_TRUE(h.engine().device_wanted);
    EXPECT_TRUE(h.task->connected());
}

TEST(EngineTask, QuitWhileConnectedShutsDownAndStops) {
    EngineHarness h;
    h.plug();
    h.start();
    h.new_wire();
    h.new_log();
    h.command(command::Quit{});
    EXPECT_TRUE(h.task->stopped());
    EXPECT_EQ(h.new_wire(), kShutdown);
    // Quitting sends the same shutdown as Release but does not log "Verbindung getrennt.".
    EXPECT_TRUE(h.new_log().empty());
}

TEST(EngineTask, QuitWhileWaitingTouchesNoDevice) {
    EngineHarness h;
    h.start();
    // Plugged in after the search at the start and before the next one, so the controller is there
    // but not yet found when Quit arrives.
    h.plug();
    h.command(command::Quit{});
    EXPECT_TRUE(h.task->stopped());
    EXPECT_TRUE(h.sim->writes().empty());
    EXPECT_TRUE(h.sim->opened().empty());
}

TEST(EngineTask, AClosedCommandChannelStopsLikeQuit) {
    EngineHarness h;
    h.plug();
    h.start();
    h.new_wire();
    // Overwriting the sender destroys the one the engine listens to, which closes the channel
    // without any command being sent.
    h.commands = Sender<GuiCommand>();
    h.settle();
    EXPECT_TRUE(h.task->stopped());
    EXPECT_EQ(h.new_wire(), kShutdown);
}

TEST(EngineTask, AReadErrorEndsTheConnectionWithoutShutdownAndSearchingGoesOn) {
    EngineHarness h;
    const std::string id = h.plug();
    h.start();
    h.new_wire();
    h.new_log();
    // Nothing is due to be written at this moment, so the loss is noticed by the waiting read and
    // not by a failed write.
    h.await_input([&] { h.sim->unplug(id); });
    h.settle();
    const std::string text = R"(Verbindung zum Gerät beendet: HidError(HidLayerError { message: "sim: device disconnected" }))";
    EXPECT_EQ(h.log().back(), (LogLine{kError, text}));
    EXPECT_TRUE(h.new_wire().empty()) << "no shutdown to a failed device";
    EXPECT_EQ(h.shared().device_message, text);
    EXPECT_FALSE(h.task->connected());
    h.advance(seconds(1));
    // The connection makes the missing device news again, so kNoDevice is logged a second time. It
    // goes to the log only and does not replace the device message checked below.
    EXPECT_EQ(h.new_log(), (Texts{text, kNoDevice})) << "the search is reported again after a connection";
    EXPECT_EQ(h.shared().device_message, text) << "the earlier text stays";
}

TEST(EngineTask, AnUnknownInputCodeIsNeitherAnErrorNorAnInput) {
    EngineHarness h;
    h.plug();
    h.start();
    h.new_log();
    // The code is passed over: it neither ends the connection as a read error would nor counts as
    // an input.
    h.input(0x07);
    EXPECT_TRUE(h.task->connected());
    EXPECT_EQ(h.shared().input_count, 0u);
    EXPECT_TRUE(h.new_log().empty());
}

TEST(EngineTask, ADeviceThatCannotBeOpenedIsReportedOnEverySearch) {
    EngineHarness h;
    sim::SimDevice d = sim::akp03e_rev2();
    d.open_error = "busy";
    h.plug(d);
    h.start();
    h.advance(seconds(2));
    const std::string text =
        R"(Verbindung zum Gerät beendet: USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "busy" }))";
    // One report for each search, at 0, 1 and 2 seconds. Here the device is found and fails to
    // open, so the rule of saying it only once does not apply.
    Texts expected{"Config: " + h.config_path.string(), text, text, text};
    EXPECT_EQ(h.new_log(), expected);
    EXPECT_EQ(h.shared().device_message, text);
}

TEST(EngineTask, AFailedListingIsReportedOnceAndStaysTheMessage) {
    EngineHarness h;
    h.sim->fail_listing("no HID today");
    h.start();
    h.advance(seconds(3));
    const Texts log = h.new_log();
    // Four searches fail in three seconds, yet the log holds only the Config line and one failure.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].starts_with("Gerätesuche fehlgeschlagen: ")) << log[1];
    EXPECT_NE(log[1].find("no HID today"), std::string::npos);
    EXPECT_EQ(h.log().back().level, kError);
    EXPECT_EQ(h.shared().device_message, log[1]);
}

TEST(EngineTask, AWriteErrorOnTheKeepAliveEndsTheConnection) {
    EngineHarness h;
    h.plug();
    h.start();
    // On an idle connection the keep-alive after ten seconds is the first thing written, so it is
    // the one that meets the error.
    h.sim->fail_write_at(1, false, "stalled");
    h.advance(seconds(10));
    EXPECT_FALSE(h.task->connected());
    EXPECT_EQ(h.log().back().text,
              R"(Verbindung zum Gerät beendet: USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "stalled" }))");
}

TEST(EngineTask, ABootImageSetWithoutDeviceIsDroppedWhenOneConnects) {
    EngineHarness h;
    h.start();
    // The file is never created here. Had the request survived until the connection, trying it
    // would have logged a failure beginning with "Startbild", which the last check rules out.
    h.command(command::SetBootLogo{h.dir.path() / "logo.bmp"});
    h.plug();
    h.advance(seconds(2));
    ASSERT_TRUE(h.task->connected());
    for (const auto& t : h.new_wire()) EXPECT_NE(t, "BOOT");
    for (const auto& t : h.log_texts()) EXPECT_FALSE(t.starts_with("Startbild"));
}

TEST(EngineTask, TheBootImageGoesOutOnTheNextTickAndEveryKeyIsDrawnAgain) {
    EngineHarness h;
    // A real, decodable image is needed, as the file is read and decoded before anything is sent
    // to the device.
    auto bmp = sorvalix::images::encode_bmp(sorvalix::images::Image::blank(32, 32, sorvalix::images::PixelLayout::Rgb8));
    ASSERT_TRUE(bmp.ok());
    h.dir.write("logo.bmp", std::string(bmp->begin(), bmp->end()));
    h.plug();
    h.start();
    h.new_wire();
    h.new_log();
    h.command(command::SetBootLogo{h.dir.path() / "logo.bmp"});
    // The command alone sends nothing; the upload waits for the next work tick, at most 50 ms
    // away.
    h.advance(milliseconds(50));
    const Texts wire = h.new_wire();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.front(), "BOOT");
    // No face has changed, so six images mean that the upload made the engine forget what it had
    // sent.
    EXPECT_EQ(count_images(wire), 6u);
    const Texts log = h.new_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("Startbild im Gerät gespeichert (")) << log[0];
    EXPECT_TRUE(log[0].ends_with(" kB) – es erscheint beim nächsten Einstecken.")) << log[0];

    h.command(command::SetBootLogo{h.dir.path() / "missing.png"});
    h.advance(milliseconds(50));
    const Texts failed = h.new_log();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].starts_with("Startbild nicht gespeichert: " + (h.dir.path() / "missing.png").string() +
                                      " lässt sich nicht als Bild lesen: "))
        << failed[0];
    EXPECT_TRUE(h.task->connected()) << "a failed upload keeps the connection";

    // A named pipe without a writer is refused at once: the engine goes on.
    const vestrel::test::PipeWithoutWriter fifo(h.dir.path() / "pipe.png");
    const std::filesystem::path& pipe = fifo.path();
    // Opening a pipe for reading normally blocks until a writer appears, which would hold up the
    // whole engine. The file type is therefore checked first, and the message names it.
    h.command(command::SetBootLogo{pipe});
    h.advance(milliseconds(50));
    EXPECT_EQ(h.new_log(), (Texts{"Startbild nicht gespeichert: " + pipe.string() +
                                  " lässt sich nicht als Bild lesen: keine normale Datei, sondern eine "
                                  "benannte Pipe"}));
    EXPECT_TRUE(h.task->connected());
}

TEST(EngineTask, WithAnOverlayShowingTheSearchRunsEveryTwoHundredMilliseconds) {
    EngineHarness h;
    h.start();
    h.command(command::RunAction{config::Action(config::action::Http{}), ControlId{ControlKind::Key, 0}});
    // Makes sure that the action really left an overlay; without one the interval would be the
    // usual second and the check below would test nothing.
    ASSERT_FALSE(h.engine().overlays.empty());
    h.advance(seconds(1));
    EXPECT_EQ(h.task->next_deadline() - h.now(), milliseconds(200));
}

TEST(EngineTask, UnplugDuringARefreshThenANewConnectionRedrawsAllSixKeys) {
    EngineHarness h;
    const std::string id = h.plug();
    h.start();
    h.new_wire();
    // The connection breaks with some of the six images sent and others not, the state in which a
    // stale record of sent faces would do harm.
    h.sim->unplug_at_write(id, 3);  // inside the display test's images
    h.command(command::DisplayTest{});
    h.advance(milliseconds(50));
    EXPECT_FALSE(h.task->connected());
    EXPECT_TRUE(h.log().back().text.starts_with("Verbindung zum Gerät beendet: ")) << h.log().back().text;
    // Discards the images of the broken refresh, so that the next reading holds the new connection
    // alone.
    h.new_wire();
    h.sim->replug(id);
    h.advance(seconds(1));
    ASSERT_TRUE(h.task->connected());
    const Texts wire = h.new_wire();
    EXPECT_EQ(blur_keys(wire), kConnectionStart);
    // Keys that had got their image before the break are sent again too: nothing noted for the old
    // connection counts for the new one.
    EXPECT_EQ(sorted(h.keys_sent(wire)), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

TEST(EngineTask, AnEngineWithoutItsEventReceiverReturnsAtOnce) {
    EngineHarness h;
    h.start();
    // Build a second task from an engine whose receiver is gone.
    ConfigFileSeen seen;
    auto cfg = load_start_config(h.config_path, seen);
    ASSERT_TRUE(cfg.ok());
    EngineEnv env = h.engine().env;
    auto engine = engine_new(h.config_path, *cfg, seen, engine_shared_new(60), env);
    ASSERT_TRUE(engine.ok());
    engine->events_rx.reset();
    // tx stays alive to the end of the test, so the command channel is open and the stop can only
    // come from the absent event receiver.
    auto [tx, rx] = make_channel<GuiCommand>();
    EngineTask task(std::move(engine).value(), std::move(rx), *h.runtime);
    EXPECT_EQ(task.step(), EngineTask::Step::Stopped);
}

TEST(EngineTask, TheInputThreadWaitsForReportsWithoutATimeLimit) {
    EngineHarness h;
    h.plug();
    h.start();
    // The input thread runs in real time and not on the test clock, so the test really sleeps, for
    // about five seconds at most, until the first read has begun.
    for (int i = 0; i < 5000 && h.sim->reads() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GT(h.sim->reads(), 0u);
    EXPECT_EQ(h.sim->last_read_timeout(), std::nullopt);
    h.input(0x01);
    EXPECT_EQ(h.shared().input_count, 1u);
    h.command(command::Release{});  // dropping the device ends the waiting read
    EXPECT_EQ(h.sim->open_connections(), 0u);
}

// ---------------------------------------------------------------- wake-ups

// The engine's wake-ups between two instants, in milliseconds after t0.
std::vector<int> wakeups_between(const EngineHarness& h, SteadyTime t0, int from_ms, int to_ms) {
    std::vector<int> out;
    for (const SteadyTime t : h.wakeups) {
        const auto ms = std::chrono::duration_cast<milliseconds>(t - t0).count();
        // The start is left out and the end included: with from_ms 0 the wake-up at t0 itself does
        // not count, while one exactly at to_ms does.
        if (ms > from_ms && ms <= to_ms) out.push_back(static_cast<int>(ms));
    }
    return out;
}

TEST(EngineWakeups, AnIdleConnectionWakesOnlyForTheFileCheckAndTheKeepAlive) {
    EngineHarness h;
    h.write_config("[keys.1]\nlabel = \"Eins\"\n");
    h.plug();
    h.start();
    const SteadyTime t0 = h.now();
    h.new_wire();
    h.advance(seconds(60));
    // Every tenth tick (450 ms, 950 ms, …) and every keep-alive.
    std::vector<int> expected;
    // The first tick is at 0 ms, so the tenth comes after nine periods, at 450 ms, and then one
    // every 500 ms.
    for (int ms = 450; ms < 60'000; ms += 500) expected.push_back(ms);
    for (int ms = 10'000; ms <= 60'000; ms += 10'000) expected.push_back(ms);
    // The wake-ups are recorded in order of time, so the two series have to be merged. They never
    // share an instant, as file checks end in 450 or 950 ms and keep-alives in full seconds.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(wakeups_between(h, t0, 0, 60'000), expected);
    // 60'000 ms hold 1200 periods of 50 ms, plus the tick at the start, although the engine woke
    // only 126 times.
    EXPECT_EQ(h.task->tick_count(), 1201u) << "the ticks passed over count as ticks";
    EXPECT_EQ(h.new_wire(), Texts(6, "CONNECT"));
}

TEST(EngineWakeups, TheFileIsStillCheckedEveryHalfSecond) {
    EngineHarness h;
    h.plug();
    h.start();
    h.new_log();
    h.advance(milliseconds(1000));
    // Written just after the check at 950 ms, so the change goes unseen until the next one at 1450
    // ms.
    h.write_config("brightness = 40\n");
    h.advance(milliseconds(450));  // the tenth tick at 1450 ms sees the change
    // Read on the first tick once it has been still for kFileStill.
    h.advance(kFileStill - milliseconds(1));
    // The time of stillness counts from when the change was seen, not from when it was written;
    // one millisecond too early the file is left unread.
    EXPECT_TRUE(h.new_log().empty());
    h.advance(milliseconds(1));
    EXPECT_EQ(h.new_log(), (Texts{"Config neu geladen."}));
}

// What makes a connected engine wake besides the tenth ticks.
struct BusyCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    std::string name;
    std::string config;
    // Brings the engine to the state under test at times counted from t0. It must not go past
    // to_ms, as the test then advances to that instant.
    std::function<void(EngineHarness&, SteadyTime t0)> act;
    int from_ms;  // the wake-ups after this
    int to_ms;    // up to this
    std::vector<int> wakeups;
};
// Found by GoogleTest through the namespace of the type; it prints the name in place of the raw
// bytes of the struct.
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

// Both ends are included, and from_ms has to lie on the 50 ms grid, since the steps are counted
// from it.
std::vector<int> every_tick(int from_ms, int to_ms) {
    std::vector<int> out;
    for (int ms = from_ms; ms <= to_ms; ms += 50) out.push_back(ms);
    return out;
}

// Appends without sorting: b must lie wholly after a, because the result is compared in order with
// the recorded wake-ups.
std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Busy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(Busy, TheEngineWakesForWhatIsDueAndNotMore) {
    const BusyCase& c = GetParam();
    EngineHarness h;
    h.write_config(c.config);
    h.plug();
    h.start();
    const SteadyTime t0 = h.now();
    c.act(h, t0);
    // An absolute instant, so each case ends at the same point however far its act has already
    // moved the clock.
    h.advance_to(t0 + milliseconds(c.to_ms));
    EXPECT_EQ(wakeups_between(h, t0, c.from_ms, c.to_ms), c.wakeups);
}

// Some action has to be bound, or the key would have no long or double press to wait for.
const char* const kDelay = "{ type = \"delay\", ms = 1 }";

INSTANTIATE_TEST_SUITE_P(
    Cases, Busy,
    ::testing::Values(
        // Pressed at 120 ms: the redraw at 150 ms, the long press once held 500 ms.
        BusyCase{"HeldLongPress", fmt::format("[keys.1]\nlong = {}\n", kDelay),
                 [](EngineHarness& h, SteadyTime t0) {
                     // Held from 120 ms, the press becomes long at 620 ms and is handled on the
                     // tick at 650. The wake-ups at 450 and 950 are the usual tenth ticks.
                     h.advance_to(t0 + milliseconds(120));
                     h.input(0x01, 1);
                 },
                 120, 1000, {150, 450, 650, 950}},
        // Released at 220 ms: the double-press window ends at 520 ms.
        BusyCase{"DoublePressWindow", fmt::format("[keys.1]\ndouble = {}\n", kDelay),
                 [](EngineHarness& h, SteadyTime t0) {
                     h.advance_to(t0 + milliseconds(120));
                     h.input(0x01, 1);
                     // The release is redrawn at 250 ms. The window of 300 ms runs out at 520,
                     // between two ticks, so the engine wakes at 550.
                     h.advance_to(t0 + milliseconds(220));
                     h.input(0x01, 0);
                 },
                 120, 1000, {150, 250, 450, 550, 950}},
        // Last input at 1230 ms: the saver dims one minute later.
        BusyCase{"SaverMoment", "[saver]\nafter_minutes = 1\n[keys.1]\nlabel = \"Eins\"\n",
                 [](EngineHarness& h, SteadyTime t0) {
                     // 1230 ms plus one minute is 61'230, which the tick at 61'250 takes up. The
                     // range starts at 61'000 to leave out the input's own redraws and the long
                     // wait.
                     h.advance_to(t0 + milliseconds(1230));
                     h.input(0x01, 1);
                     h.input(0x01, 0);
                 },
                 61'000, 62'000, {61'250, 61'450, 61'950}},
        // A result shown at 120 ms is redrawn on every tick until it ends at 2620 ms.
        BusyCase{"Overlay", "[keys.1]\nlabel = \"Eins\"\n",
                 [](EngineHarness& h, SteadyTime t0) {
                     // Shown for 2500 ms from 120 ms on, the overlay ends at 2620, and the tick at
                     // 2650 draws the key without it. After that only the tenth ticks at 2950 and
                     // 3450 remain.
                     h.advance_to(t0 + milliseconds(120));
                     h.event(event::ActionResult{"Taste 1", "OK", "fertig", true, ControlId{ControlKind::Key, 0}, false});
                 },
                 120, 3500, joined(every_tick(150, 2650), {2950, 3450})}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vestrel::engine
