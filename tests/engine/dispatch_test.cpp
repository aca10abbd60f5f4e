// Action dispatch: local actions, pages, job threads with their results on
// the keys, the services' tasks, sequences, and GitLab's opener.
#include "engine_fixture.hpp"

#include "engine/dispatch.hpp"
#include "render/faces.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <ostream>

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace a = config::action;

const ControlId kKey1{ControlKind::Key, 0};

class DispatchTest : public ::testing::Test {
protected:
    EngineHarness h;

    // Both lists are read once and thrown away, which moves their cursors past whatever the start
    // produced. A test's first new_log or new_actions then holds just what the test itself caused.
    void start(const std::string& config = "") {
        h.write_config(config);
        h.start();
        h.new_log();
        h.new_actions();
    }
    // The command goes through the engine's channel and is settled before this returns, so its
    // effects at the current instant can be checked at once. Work for a job thread is merely
    // queued by then: its result needs run_jobs and another settle. Pass nullopt for an action
    // without a control, which has no key to show a face on.
    void run(config::Action action, std::optional<ControlId> control = kKey1) {
        h.command(command::RunAction{std::move(action), control});
    }
    std::optional<render::KeyFace> overlay(uint8_t key) {
        const auto& o = h.engine().overlays;
        // Returns a copy of the face, since the map entry can go with the next step.
        if (const auto it = o.find(key); it != o.end()) return it->second.face;
        return std::nullopt;
    }
};

TEST_F(DispatchTest, LocalActionsAreLoggedWithTheirResultOrError) {
    start("brightness = 60\n");
    run(config::Action(a::Brightness{10}));
    const auto log = h.log();
    EXPECT_EQ(log.back().level, kSuccess);
    EXPECT_TRUE(log.back().text.starts_with("Test → ")) << log.back().text;
    // The action is a relative step: 60 from the file plus 10 gives 70.
    EXPECT_EQ(h.engine().brightness, 70);

    run(config::Action(a::Volume{5}));  // no output device
    EXPECT_EQ(h.log().back().level, kError);
    EXPECT_TRUE(h.log().back().text.starts_with("Test ✗ Lautstärke +5 %: ")) << h.log().back().text;
    EXPECT_FALSE(overlay(0)) << "local actions show nothing on the key";
}

// `to` → the page reached from the start page, or none when it does not exist.
struct PageCase {
    std::string to;
    std::optional<size_t> page;
    std::string log;
};
// GoogleTest finds this by argument-dependent lookup and prints the case with it, so it must stay
// in the type's namespace.
void PrintTo(const PageCase& c, std::ostream* os) { *os << "to \"" << c.to << "\""; }
class PageAction : public DispatchTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageAction, SwitchesByNameOrByDirection) {
    // The file adds two pages behind the start page, so the indices are 0 Start, 1 Musik and 2
    // Code. From 0, previous wraps round to 2.
    start("[[pages]]\nname = \"Musik\"\n[[pages]]\nname = \"Code\"\n");
    run(config::Action(a::Page{GetParam().to}));
    // An unknown page must leave the engine where it was, on page 0.
    EXPECT_EQ(h.engine().page, GetParam().page.value_or(0));
    EXPECT_EQ(h.new_log(), (Texts{GetParam().log}));
    // log() returns the whole history, so the call of new_log just before has not used up this
    // line.
    EXPECT_EQ(h.log().back().level, GetParam().page ? kSuccess : kError);
}

// The padded and capitalised names show that blanks are trimmed and case is ignored, for the
// directions as well as for page names.
INSTANTIATE_TEST_SUITE_P(
    Targets, PageAction,
    ::testing::Values(PageCase{"next", 1, "Test → Seite „Musik“"}, PageCase{"  NEXT ", 1, "Test → Seite „Musik“"},
                      PageCase{"previous", 2, "Test → Seite „Code“"}, PageCase{"Start", 0, "Test → Seite „Start“"},
                      PageCase{" code", 2, "Test → Seite „Code“"},
                      PageCase{"Nirgendwo", std::nullopt, "Test ✗ die Seite „Nirgendwo“ gibt es nicht"}));

TEST_F(DispatchTest, WithoutPagesNextAndPreviousStayOnTheStartPage) {
    start();
    run(config::Action(a::Page{"next"}));
    run(config::Action(a::Page{"previous"}));
    EXPECT_EQ(h.engine().page, 0u);
    // With a single page both directions lead back to it, and that still counts as a successful
    // switch with its own log line.
    EXPECT_EQ(h.new_log(), (Texts{"Test → Seite „Start“", "Test → Seite „Start“"}));
    EXPECT_TRUE(h.engine().overlays.empty());
}

TEST_F(DispatchTest, HttpShowsThePendingFaceThenItsResult) {
    start();
    // This request fails on the check of its address, so the test needs no network.
    run(config::Action(a::Http{}));
    EXPECT_EQ(overlay(0), render::status_face(render::kStatusPending, "…"));
    EXPECT_EQ(h.engine().overlays.at(0).deadline, h.now() + milliseconds(12'000));
    // The job runs here on the test's thread and leaves its result for the engine; settle then
    // makes the engine take it and replace the pending face.
    h.run_jobs();
    h.settle();
    EXPECT_EQ(overlay(0), render::status_face(render::kStatusFailure, "Fehler"));
    // The clock has not moved since the press, so a deadline of 2500 ms shows that the result
    // replaced the pending entry's 12 seconds instead of keeping them.
    EXPECT_EQ(h.engine().overlays.at(0).deadline, h.now() + milliseconds(2500));
    EXPECT_EQ(h.new_log(), (Texts{"Test ✗ die URL muss mit http:// oder https:// anfangen"}));
    // An HTTP action also asks for the VPN value to be read again, once.
    EXPECT_EQ(h.live->refreshes, (std::vector<live::LiveSource>{live::LiveSource{live::source::Vpn{}}}));
}

TEST_F(DispatchTest, AnUnansweredHttpPendingFaceExpiresByItself) {
    start();
    run(config::Action(a::Http{}));
    // The job stays queued, so no result can remove the face. At 11,999 ms it is still up and at
    // 12,000 ms it is gone: the face does not outlast the instant of its deadline.
    h.advance(milliseconds(11'999));
    EXPECT_TRUE(overlay(0));
    h.advance(milliseconds(1));
    EXPECT_FALSE(overlay(0));
}

TEST_F(DispatchTest, VpnPendsTwentySeconds) {
    start();
    run(config::Action(a::Vpn{}));
    EXPECT_EQ(h.engine().overlays.at(0).deadline, h.now() + milliseconds(20'000));
}

TEST_F(DispatchTest, AQuietSuccessShowsNothingAndAFailureShowsItsFace) {
    // The path must be set before start, which copies programs into the engine's environment.
    h.programs.osascript = h.dir.script("osascript", "exit 0");
    start();
    run(config::Action(a::Hotkey{"cmd+c"}));
    h.run_jobs();
    h.settle();
    EXPECT_EQ(h.new_log(), (Texts{"Test → Tastenkürzel cmd+c"}));
    EXPECT_FALSE(overlay(0));

    // Rewriting the script under the same name is enough, since the engine keeps the path and runs
    // whatever file is there.
    h.dir.script("osascript", "echo 'keine Berechtigung' >&2; exit 1");
    run(config::Action(a::Hotkey{"cmd+c"}));
    h.run_jobs();
    h.settle();
    const Texts log = h.new_log();
    ASSERT_EQ(log.size(), 1u);
    // The program's error output becomes the reason in the log. Only the start of the text is
    // compared, so what follows may differ.
    EXPECT_TRUE(log[0].starts_with("Test ✗ Tastenkürzel cmd+c: keine Berechtigung")) << log[0];
    EXPECT_EQ(overlay(0), render::status_face(render::kStatusFailure, "Fehler"));
}

TEST_F(DispatchTest, AJobThreadThatCannotStartReportsAFailureAndTheEngineGoesOn) {
    // The harness's starter looks at this flag on each call and returns an error instead of
    // queueing the body, so the failure face appears without run_jobs.
    h.fail_job_threads = true;
    start();
    run(config::Action(a::Hotkey{"cmd+c"}));
    EXPECT_EQ(h.new_log(), (Texts{"Test ✗ Thread ließ sich nicht starten: Resource temporarily unavailable"}));
    EXPECT_EQ(overlay(0), render::status_face(render::kStatusFailure, "Fehler"));
    // A page switch needs no thread and shows that the engine still takes commands.
    run(config::Action(a::Page{"next"}));
    EXPECT_EQ(h.new_log(), (Texts{"Test → Seite „Start“"}));
}

TEST_F(DispatchTest, ServiceActionsReportThroughTheirTasks) {
    start();
    // The configuration is empty, so the service is not set up and the failure is there without
    // run_jobs.
    run(config::Action(a::Mqtt{"Haus", "licht", "an", false, 0}));
    EXPECT_EQ(h.new_log(), (Texts{"Test ✗ MQTT-Server „Haus“ ist nicht eingerichtet"}));
    EXPECT_EQ(overlay(0), render::status_face(render::kStatusFailure, "Fehler"));
    // A button and a missing control have no key face, so these failures reach the log alone. The
    // one overlay left at the end is that of key 0 from the MQTT action, still in time because the
    // clock stands still.
    run(config::Action(a::Obs{config::ObsCommand::Record, std::nullopt}), ControlId{ControlKind::Button, 0});
    EXPECT_EQ(h.new_log(), (Texts{"Test ✗ OBS ist nicht eingerichtet (Seite „Dienste“)"}));
    run(config::Action(a::Ha{"light.toggle", "light.buero", std::nullopt}), std::nullopt);
    EXPECT_EQ(h.new_log(), (Texts{"Test ✗ Home Assistant ist nicht eingerichtet (Seite „Dienste“)"}));
    EXPECT_EQ(overlay(0), render::status_face(render::kStatusFailure, "Fehler")) << "only the key's own face";
    EXPECT_EQ(h.engine().overlays.size(), 1u);
}

TEST_F(DispatchTest, MediaAndGitlabAskForTheirLiveValues) {
    start();
    run(config::Action(a::Media{config::MediaCommand::Next}));
    // The padded texts must come out trimmed, or the request would name a source other than
    // gruppe/app on main. Both requests are recorded although no job has run.
    run(config::Action(a::Gitlab{" gruppe/app ", std::string(" main "), config::GitlabCommand::Retry}));
    EXPECT_EQ(h.live->refreshes,
              (std::vector<live::LiveSource>{live::LiveSource{live::source::Media{}},
                                             live::LiveSource{live::source::Gitlab{"gruppe/app", "main"}}}));
}

TEST_F(DispatchTest, DelayDoesNothingOutsideASequence) {
    start();
    run(config::Action(a::Delay{500}));
    // The action is counted as started but logs no result, even after its 500 ms have passed.
    h.advance(seconds(1));
    EXPECT_TRUE(h.new_log().empty());
    EXPECT_EQ(h.new_actions(), (Texts{"Test delay"}));
}

config::Action sequence(std::vector<config::Action> steps) { return config::Action(a::Sequence{std::move(steps)}); }

TEST_F(DispatchTest, ASequenceHandsItsStepsBackFortyMillisecondsApartAndSkipsNestedOnes) {
    start();
    const SteadyTime t = h.now();
    // The page steps fall at t, t + 40 ms and t + 80 ms. The nested sequence is dropped without
    // using up a slot, so previous comes at 40 ms and not at 80.
    run(sequence({config::Action(a::Page{"next"}), sequence({config::Action(a::Page{"next"})}),
                  config::Action(a::Page{"previous"}), config::Action(a::Page{"start"})}),
        ControlId{ControlKind::Knob, 1});
    // The first step is posted for now, and settle also runs what is due now, so it is done when
    // run returns.
    EXPECT_EQ(h.new_actions(), (Texts{"Test sequence", "Test page"}));
    h.advance_to(t + milliseconds(39));
    EXPECT_TRUE(h.new_actions().empty());
    h.advance_to(t + milliseconds(40));
    EXPECT_EQ(h.new_actions(), (Texts{"Test page"})) << "the nested sequence took no time";
    h.advance_to(t + milliseconds(80));
    EXPECT_EQ(h.new_actions(), (Texts{"Test page"}));
    h.advance(seconds(1));
    EXPECT_TRUE(h.new_actions().empty());
    // Nothing may stay posted after the last step, or a finished sequence would keep work in the
    // scheduler.
    EXPECT_EQ(h.scheduler->pending(), 0u);
}

TEST_F(DispatchTest, ADelayWaitsAtMostSixtySeconds) {
    start();
    const SteadyTime t = h.now();
    // 100,000 ms is cut to 60,000. The next step comes at exactly that time, so the delay stands
    // in place of the 40 ms gap instead of adding to it.
    run(sequence({config::Action(a::Delay{100'000}), config::Action(a::Page{"next"})}));
    // Drops the entries of the sequence's start, so that the later checks see the page step alone.
    h.new_actions();
    h.advance_to(t + milliseconds(59'999));
    EXPECT_TRUE(h.new_actions().empty());
    h.advance_to(t + milliseconds(60'000));
    EXPECT_EQ(h.new_actions(), (Texts{"Test page"}));
}

TEST_F(DispatchTest, ThreeHttpStepsStartFortyMillisecondsApartEachOnItsOwnThread) {
    int threads = 0;
    h.adjust_env = [&threads](EngineEnv& env) {
        // The capture copies the harness's own starter before the assignment replaces it. The
        // wrapper counts and then passes the body on, so the bodies still wait for run_jobs and
        // the count rises at the start of a job, not at its end.
        env.start_job_thread = [&threads, inner = env.start_job_thread](std::function<void()> body) {
            ++threads;
            return inner(std::move(body));
        };
    };
    start();
    const SteadyTime t = h.now();
    run(sequence({config::Action(a::Http{}), config::Action(a::Http{}), config::Action(a::Http{})}));
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(overlay(0), render::status_face(render::kStatusPending, "…")) << "the sequence's control";
    h.advance_to(t + milliseconds(39));
    EXPECT_EQ(threads, 1);
    h.advance_to(t + milliseconds(40));
    EXPECT_EQ(threads, 2) << "the first request has not answered yet";
    h.advance_to(t + milliseconds(80));
    EXPECT_EQ(threads, 3);
    // The three bodies run now, one after the other, and each must bring its own log line.
    h.run_jobs();
    h.settle();
    const Texts log = h.new_log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& line : log) EXPECT_TRUE(line.starts_with("Test ✗ ")) << line;
}

TEST(Sequences, ASequenceGoesOnAfterTheDeviceIsGone) {
    EngineHarness h;
    h.write_config("[[pages]]\nname = \"A\"\n[[pages]]\nname = \"B\"\n");
    const std::string id = h.plug();
    h.start();
    ASSERT_TRUE(h.task->connected());
    h.command(command::RunAction{
        sequence({config::Action(a::Page{"next"}), config::Action(a::Delay{1000}), config::Action(a::Page{"next"})}),
        kKey1});
    ASSERT_EQ(h.engine().page, 1u);
    // Unplugging makes the input thread deliver an item. Waiting for it matters, because settle
    // alone could find nothing ready yet and leave the engine connected.
    h.await_input([&] { h.sim->unplug(id); });
    h.settle();
    ASSERT_FALSE(h.task->connected());
    h.new_log();
    // 1100 ms of test time cover the 1000 ms delay, and the last step takes the page from 1 to 2
    // with no device there.
    h.advance(milliseconds(1100));
    EXPECT_EQ(h.engine().page, 2u);
    // The list is searched rather than compared, so other lines logged in the meantime do no harm.
    const Texts log = h.new_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Test → Seite „B“"), log.end()) << ::testing::PrintToString(log);
}

TEST(Sequences, ASequenceWhoseEngineHasGoneEnds) {
    auto clocks = std::make_shared<ManualClocks>();
    auto scheduler = std::make_shared<ManualScheduler>(clocks);
    auto [tx, rx] = make_channel<EngineEvent>();
    // There is no engine here: the sequence gets just a sender, and the test plays the receiving
    // side.
    run_sequence(scheduler, {config::Action(a::Mute{}), config::Action(a::Mute{})}, tx, "Taste 1", kKey1);
    scheduler->run_due();
    ASSERT_TRUE(rx.try_receive());
    // The receiver closes between the two steps. At 40 ms the second one meets a closed channel,
    // and the sequence must end without posting more work.
    rx.close();
    clocks->set(clocks->monotonic() + milliseconds(40));
    scheduler->run_due();
    EXPECT_EQ(scheduler->pending(), 0u);
}

TEST(JobThreads, AResultAfterTheEngineHasGoneIsDroppedQuietly) {
    auto [tx, rx] = make_channel<EngineEvent>();
    std::promise<void> release_job;
    // A shared_future can be copied along with the job's lambda, which a plain future cannot.
    std::shared_future<void> go = release_job.get_future().share();
    // Held by shared_ptr because the detached thread may still use it after this function has
    // returned on a failed wait.
    auto thread_done = std::make_shared<std::promise<void>>();
    auto done = thread_done->get_future();
    auto starter = [thread_done](std::function<void()> body) {
        return start_detached_thread([body = std::move(body), thread_done] {
            body();
            // Set after body returns, so done also covers the handling of the job's result.
            thread_done->set_value();
        });
    };
    // The job waits for go, which fixes the order: the channel is closed first and the result
    // comes after it, however the threads are scheduled.
    spawn_job_thread(starter, tx, "Taste 1", kKey1, false, [go] {
        go.wait();
        return JobResult{"OK", "fertig", true};
    });
    rx.close();  // the engine has gone
    release_job.set_value();
    // The limit of 10 seconds turns a job that hangs into a failed test.
    ASSERT_EQ(done.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_TRUE(tx.is_closed());
}

// ---------------------------------------------------------------- GitLab's opener

struct AddressCase {
    std::string pipeline;  // JSON
    std::optional<std::string> address;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.pipeline; }
class PipelineAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PipelineAddress, OnlyWebAddressesAreOpened) {
    EXPECT_EQ(pipeline_address(nlohmann::json::parse(GetParam().pipeline)), GetParam().address);
}

// The last three cases have the wrong shape: a number as web_url, no web_url, and an array at the
// top. They must give no address rather than throw.
INSTANTIATE_TEST_SUITE_P(
    Answers, PipelineAddress,
    ::testing::Values(AddressCase{R"({"web_url": "https://gitlab.com/g/p/-/pipelines/7"})",
                                  "https://gitlab.com/g/p/-/pipelines/7"},
                      AddressCase{R"({"web_url": "http://git.local/p/-/pipelines/1"})", "http://git.local/p/-/pipelines/1"},
                      AddressCase{R"({"web_url": "-a Calculator"})", std::nullopt},
                      AddressCase{R"({"web_url": "/Applications/Calculator.app"})", std::nullopt},
                      AddressCase{R"({"web_url": "file:///etc/passwd"})", std::nullopt},
                      AddressCase{R"({"web_url": "smb://server/share"})", std::nullopt},
                      AddressCase{R"({"web_url": 7})", std::nullopt}, AddressCase{R"({"id": 7})", std::nullopt},
                      AddressCase{R"(["https://gitlab.com"])", std::nullopt}));

TEST(GitlabOpen, TheAddressIsTheOpenersOnlyArgumentAndItsExitStatusDoesNotCount) {
    vestrel::testing::ScriptDir dir;
    system::SystemPrograms programs;
    // The recorder keeps its arguments for args_of and exits with 3. The result is still a
    // success, since the program could be started.
    programs.open = dir.recorder("open", "exit 3");
    const JobResult r = gitlab_open_result(programs, "g/p", nlohmann::json::parse(R"({"web_url": "https://x.y/1"})"));
    EXPECT_EQ(r, (JobResult{"OK", "GitLab g/p: Pipeline geöffnet", true}));
    EXPECT_EQ(dir.args_of("open"), (std::vector<std::string>{"https://x.y/1"}));
}

TEST(GitlabOpen, NoAddressOpensNothing) {
    vestrel::testing::ScriptDir dir;
    system::SystemPrograms programs;
    programs.open = dir.recorder("open");
    const JobResult r = gitlab_open_result(programs, "g/p", nlohmann::json::parse(R"({"web_url": "-a Terminal"})"));
    EXPECT_EQ(r, (JobResult{"Fehler", "GitLab g/p: Pipeline ohne Adresse", false}));
    // The recorder leaves open.args behind when it runs, so a missing file shows that the opener
    // was not started.
    EXPECT_FALSE(dir.exists("open.args"));
}

TEST(GitlabOpen, FailuresCarryTheirText) {
    system::SystemPrograms programs;
    // A path that does not exist makes the start itself fail, which does count, unlike the exit
    // status of an opener that ran.
    programs.open = "/nonexistent/open";
    const JobResult r = gitlab_open_result(programs, "g/p", nlohmann::json::parse(R"({"web_url": "https://x.y/1"})"));
    EXPECT_EQ(r.short_text, "Fehler");
    EXPECT_EQ(r.log, "GitLab g/p: No such file or directory");
    // An error passed in instead of JSON gets the same prefix and the same short text.
    const JobResult failed = gitlab_open_result(programs, "g/p", Result<nlohmann::json>(Error::msg("401 Unauthorized")));
    EXPECT_EQ(failed, (JobResult{"Fehler", "GitLab g/p: 401 Unauthorized", false}));
}

}  // namespace
}  // namespace vestrel::engine
