// The poller's cycle on an injected clock, with jobs that run when the test
// says so and stand-in fetches; and once on its own thread.
#include "live/live_poller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <ostream>

namespace vestrel::live {
namespace {

using namespace std::chrono_literals;

// Drives the poller through single cycles at chosen offsets from a fixed start time and checks
// which fetches it starts, what it leaves in the shared state and when it notifies. A test changes
// the state under its lock and calls poll_once; the jobs this starts wait in a queue until
// run_jobs executes them on the test's own thread. Holding them back lets a test change the state,
// or run further cycles, while a fetch is under way. The thread test at the end uses real threads
// and the real clock with shortened intervals instead.
const LiveSource kVpn{source::Vpn{}};
const LiveSource kMedia{source::Media{}};
const LiveSource kPipeline{source::Gitlab{"gruppe/projekt", std::nullopt}};
const LiveSource kProbe{source::Status{"http://nas.local/"}};
const LiveSource kLamp{source::HaEntity{"light.buero"}};
const LiveSource kScene{source::Obs{config::ObsCommand::Scene, "A"}};

// The poller is the last member on purpose: its initializer reads shared and t0, and its callbacks
// reach the queue, the log and the counter through this, so those must be constructed before it.
struct Poller : testing::Test {
    std::shared_ptr<SharedLiveState> shared = std::make_shared<SharedLiveState>();
    std::deque<std::function<void()>> jobs;  // started, not yet run
    std::vector<std::string> calls;          // what the stand-in fetches were asked
    std::map<LiveSource, LiveValue> answers;
    std::optional<std::string> front = "Finder";
    uint8_t locked = kScreenLocked;
    ServiceStatus account = service_status::Connected{"alice"};
    int notified = 0;
    const Clock::time_point t0 = Clock::now();
    // The runner only queues a job. Nothing a fetch would store can therefore appear during
    // poll_once itself.
    LivePoller poller{shared, [this] { ++notified; }, fetchers(), [this](std::function<void()> job) {
                          jobs.push_back(std::move(job));
                      }, t0};

    // Runs while the poller member is being constructed. The lambdas read answers, front, locked
    // and account when a job calls them, so a test can change the next result between two cycles.
    LiveFetchers fetchers() {
        LiveFetchers f;
        f.compute = [this](const LiveSource& s, const std::string& url, const std::string& token,
                           const std::optional<std::string>& vpn) {
            calls.push_back(name(s) + " " + url + " " + token + " " + vpn.value_or("-"));
            // A source without a prepared answer gets the same value each time, so repeated
            // fetches of it store nothing new.
            return answers.contains(s) ? answers[s] : LiveValue{"?", "", false, 5};
        };
        f.front_app = [this] {
            calls.push_back("front");
            return front;
        };
        f.screen_locked = [this] {
            calls.push_back("lock");
            return locked;
        };
        f.check_account = [this](const config::Gitlab& g) {
            calls.push_back("account " + g.url + " " + g.token);
            return account;
        };
        return f;
    }
    // Kinds that are not polled share one name; a fetch wrongly made for one of them would show up
    // in the log as "pushed".
    static std::string name(const LiveSource& s) {
        if (std::holds_alternative<source::Vpn>(s.v)) return "vpn";
        if (std::holds_alternative<source::Media>(s.v)) return "media";
        if (std::holds_alternative<source::Gitlab>(s.v)) return "gitlab";
        if (std::holds_alternative<source::Status>(s.v)) return "status";
        return "pushed";
    }
    // Holds the lock for the whole change, so several fields set together are seen together by the
    // next cycle.
    void set(const std::function<void(LiveState&)>& change) {
        auto lock = lock_live_state(*shared);
        change(shared->state);
    }
    // Returns a copy, so the lock is released before an expectation looks at the state.
    LiveState state() {
        auto lock = lock_live_state(*shared);
        return shared->state;
    }
    void want(std::vector<LiveSource> wanted) {
        set([&](LiveState& s) { s.wanted = std::move(wanted); });
    }
    // Runs every started job; the names of the fetches they made.
    std::vector<std::string> run_jobs() {
        // Cleared at the start, not at the end, so the result covers this run alone and the log
        // can still be read afterwards.
        calls.clear();
        while (!jobs.empty()) {
            // The job leaves the queue before it runs; should it start another one, the queue
            // stays valid and the loop runs that as well.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        return calls;
    }
    // The time counts from t0, not from the previous cycle, and all jobs have finished when this
    // returns.
    std::vector<std::string> cycle(std::chrono::milliseconds at) {
        poller.poll_once(t0 + at);
        return run_jobs();
    }
};

// The fetches follow the order of the wanted list, with the lamp and the scene left out, and the
// account check comes after them. Each fetch gets the same URL, token and VPN command, whatever
// its kind.
TEST_F(Poller, FirstCycleFetchesEveryPolledSourceInOrder) {
    set([](LiveState& s) {
        s.wanted = {kLamp, kPipeline, kProbe, kScene, kVpn, kMedia};
        s.gitlab_url = "https://git.example";
        s.gitlab_token = "tok";
        s.vpn_command = "/opt/ts";
    });
    EXPECT_EQ(cycle(0ms), (std::vector<std::string>{"gitlab https://git.example tok /opt/ts",
                                                     "status https://git.example tok /opt/ts",
                                                     "vpn https://git.example tok /opt/ts",
                                                     "media https://git.example tok /opt/ts",
                                                     "account https://git.example tok"}));
}

TEST_F(Poller, EachKindHasItsInterval) {
    want({kPipeline, kProbe, kVpn, kMedia});
    cycle(0ms);
    // The steps share one poller, so each depends on those before. An interval counts from the
    // cycle that fetched, not from the time the fetch was due: media, due at 4000 ms, is asked at
    // 4500 ms and then again at 6500 ms. Missed intervals are not made up for: at 19999 ms media
    // has been due since 12000 ms and is asked once.
    const std::pair<std::chrono::milliseconds, std::vector<std::string>> steps[] = {
        {500ms, {}},
        {1999ms, {}},
        {2000ms, {"media"}},
        {4500ms, {"media"}},
        {5000ms, {"vpn"}},
        {6500ms, {"media"}},
        {10000ms, {"vpn", "media"}},
        {19999ms, {"vpn", "media"}},
        {20000ms, {"gitlab"}},
        {30000ms, {"status", "vpn", "media"}},
    };
    for (const auto& [at, expected] : steps) {
        std::vector<std::string> kinds;
        // Keeps the first word of the log line, the kind; the arguments do not matter here.
        for (const std::string& call : cycle(at)) kinds.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(kinds, expected) << at.count();
    }
}

TEST_F(Poller, OneFetchPerSourceAtATime) {
    want({kMedia});
    poller.poll_once(t0);
    ASSERT_EQ(jobs.size(), 1u);
    poller.poll_once(t0 + 2s);  // due, but the first fetch has not finished
    poller.poll_once(t0 + 4s);
    set([](LiveState& s) { s.refresh.insert(kMedia); });
    poller.poll_once(t0 + 4500ms);  // a refresh for a source in flight is dropped
    EXPECT_EQ(jobs.size(), 1u);
    // The request is used up although it started nothing.
    EXPECT_TRUE(state().refresh.empty());
    run_jobs();
    // The cycles during the fetch did not move the due time. Media has been due since 2 s, so the
    // first cycle after the job has finished asks again.
    EXPECT_EQ(cycle(4600ms), std::vector<std::string>{"media https://gitlab.com  -"});
}

TEST_F(Poller, ARefreshRequestFetchesAtOnce) {
    want({kVpn});
    cycle(0ms);
    set([](LiveState& s) { s.refresh.insert(kVpn); });
    EXPECT_EQ(cycle(700ms).size(), 1u);
    // A request that stayed in the set would fetch again on the following cycles.
    EXPECT_TRUE(state().refresh.empty());
    // The refresh restarted the interval: next at 5.7 s, not at 5 s.
    EXPECT_TRUE(cycle(5000ms).empty());
    EXPECT_EQ(cycle(5700ms).size(), 1u);
}

TEST_F(Poller, FetchedValuesAreStoredAndNotifiedOnChange) {
    want({kVpn});
    answers[kVpn] = {"VPN an", "shield-check", false, 2};
    cycle(0ms);
    EXPECT_EQ(state().values.at(kVpn), answers[kVpn]);
    // The first value counts as a change because nothing was stored for the source before.
    EXPECT_EQ(notified, 1);
    // Exactly one VPN interval later, so the fetch does run; only the notification is missing.
    cycle(5s);  // the same value again
    EXPECT_EQ(notified, 1);
    answers[kVpn] = {"VPN aus", "shield-slash", false, 1};
    cycle(10s);
    EXPECT_EQ(state().values.at(kVpn), answers[kVpn]);
    EXPECT_EQ(notified, 2);
}

TEST_F(Poller, AFetchForASourceNoLongerWantedIsDropped) {
    want({kVpn, kMedia});
    set([](LiveState& s) { s.values[kMedia] = {"alt", "", false, 1}; });
    poller.poll_once(t0);
    want({kVpn});
    // No cycle runs between the change of the wanted list and the checks below, so the finished
    // job itself has to see that media is no longer wanted and must not store its result.
    run_jobs();
    EXPECT_FALSE(state().values.contains(kMedia));
    EXPECT_TRUE(state().values.contains(kVpn));
    EXPECT_EQ(notified, 1);  // only for the VPN
    // Its due time is gone too: wanted again, it is fetched at once.
    cycle(500ms);
    want({kVpn, kMedia});
    // The single call is for media: the VPN is not due before 5 s. Had media kept its old due time
    // of 2 s, nothing would be asked here.
    EXPECT_EQ(cycle(1000ms).size(), 1u);
}

TEST_F(Poller, FrontApplicationWhileWatched) {
    cycle(0ms);
    EXPECT_EQ(state().front_app, std::nullopt);
    set([](LiveState& s) { s.watch_front_app = true; });
    // The interval starts with the first read, at 100 ms; with one second between reads the next
    // is due at 1100 ms, which is why 600 ms stays empty.
    EXPECT_EQ(cycle(100ms), std::vector<std::string>{"front"});
    EXPECT_EQ(state().front_app, "Finder");
    const int after_first = notified;
    EXPECT_EQ(after_first, 1);
    EXPECT_TRUE(cycle(600ms).empty());
    EXPECT_EQ(cycle(1100ms), std::vector<std::string>{"front"});
    EXPECT_EQ(notified, after_first);  // unchanged
    front = std::nullopt;  // a failed read keeps the last name
    cycle(2100ms);
    EXPECT_EQ(state().front_app, "Finder");
    front = "Safari";
    cycle(3100ms);
    EXPECT_EQ(state().front_app, "Safari");
    // Of the three reads after the first, only the one with the new name notifies; the unchanged
    // and the failed one do not.
    EXPECT_EQ(notified, after_first + 1);
}

TEST_F(Poller, ScreenLockWhileWatchedElseUnknown) {
    set([](LiveState& s) {
        s.watch_screen_lock = true;
        s.screen_lock = kScreenUnknown;
    });
    EXPECT_EQ(cycle(0ms), std::vector<std::string>{"lock"});
    EXPECT_EQ(state().screen_lock, kScreenLocked);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(cycle(1500ms).empty());
    EXPECT_EQ(cycle(2000ms), std::vector<std::string>{"lock"});
    EXPECT_EQ(notified, 1);
    set([](LiveState& s) { s.watch_screen_lock = false; });
    // Another read would be due now, two seconds after the last, so the empty result shows that
    // the watch flag stops it. The cycle sets the state back to unknown itself, without a job.
    EXPECT_TRUE(cycle(4000ms).empty());
    EXPECT_EQ(state().screen_lock, kScreenUnknown);
    set([](LiveState& s) { s.screen_lock = kScreenLocked; });
    cycle(4500ms);
    EXPECT_EQ(state().screen_lock, kScreenUnknown);  // held there on every cycle
}

TEST_F(Poller, AccountCheckWhenUrlOrTokenChange) {
    set([](LiveState& s) { s.gitlab_token = "  "; });
    // A token of blanks alone counts as no token: the status is off and no request is made.
    EXPECT_TRUE(cycle(0ms).empty());
    EXPECT_EQ(state().gitlab_status, ServiceStatus(service_status::Off{}));

    set([](LiveState& s) { s.gitlab_token = "tok"; });
    // Calls poll_once directly, because cycle would also run the job and the connecting state
    // could no longer be seen.
    poller.poll_once(t0 + 500ms);
    EXPECT_EQ(state().gitlab_status, ServiceStatus(service_status::Connecting{}));
    EXPECT_EQ(notified, 0);  // the job notifies, not the poller
    EXPECT_EQ(run_jobs(), std::vector<std::string>{"account https://gitlab.com tok"});
    EXPECT_EQ(state().gitlab_status, ServiceStatus(service_status::Connected{"alice"}));
    EXPECT_EQ(notified, 1);

    EXPECT_TRUE(cycle(1000ms).empty());  // unchanged settings: no new check
    // Only the URL changes from here; the token stays "tok". Either one is enough for a new check.
    account = service_status::Failed{"Token ungültig"};
    set([](LiveState& s) { s.gitlab_url = "https://git.example"; });
    EXPECT_EQ(cycle(1500ms), std::vector<std::string>{"account https://git.example tok"});
    EXPECT_EQ(state().gitlab_status, ServiceStatus(service_status::Failed{"Token ungültig"}));
    EXPECT_EQ(notified, 2);

    set([](LiveState& s) { s.gitlab_token = " \t"; });
    // A tab counts as blank too. Clearing the token replaces the failed status at once, without
    // asking the server.
    EXPECT_TRUE(cycle(2000ms).empty());
    EXPECT_EQ(state().gitlab_status, ServiceStatus(service_status::Off{}));
}

// When the poller next has something to do, after a cycle at 0 ms (jobs
// run) with these settings.
struct NeededCase {
    std::string name;
    std::vector<LiveSource> wanted;
    bool watch_front;
    bool watch_lock;
    // Offset from t0; empty if the poller has nothing to wait for.
    std::optional<std::chrono::milliseconds> needed;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const NeededCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds the fixture anew for each case, so no due time carries over from one to the
// next.
class PollerNeeded : public Poller, public testing::WithParamInterface<NeededCase> {};

TEST_P(PollerNeeded, AfterACycle) {
    const NeededCase& c = GetParam();
    set([&](LiveState& s) {
        s.wanted = c.wanted;
        s.watch_front_app = c.watch_front;
        s.watch_screen_lock = c.watch_lock;
    });
    cycle(0ms);
    const auto needed = poller.next_needed();
    if (c.needed) {
        // Has to be fatal: the next line dereferences the optional.
        ASSERT_TRUE(needed);
        EXPECT_EQ(*needed - t0, *c.needed);
    } else {
        EXPECT_EQ(needed, std::nullopt);
    }
}

// The earliest due time wins. With probe, VPN, pipeline and screen lock these are 30, 5, 20 and 2
// s, so the answer is 2 s; the front application, at 1 s, comes before the screen lock. The last
// argument makes the case name part of the test name, so names must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollerNeeded,
    testing::Values(NeededCase{"Nothing", {}, false, false, std::nullopt},
                    NeededCase{"OnlyPushedSources", {kLamp, kScene}, false, false, std::nullopt},
                    NeededCase{"ScreenLock", {}, false, true, 2000ms},
                    NeededCase{"FrontApplication", {kLamp}, true, true, 1000ms},
                    NeededCase{"Pipeline", {kPipeline}, false, false, 20'000ms},
                    NeededCase{"TheEarliestSource", {kProbe, kVpn, kPipeline}, false, true, 2000ms},
                    NeededCase{"Media", {kMedia, kVpn}, false, false, 2000ms}),
    [](const testing::TestParamInfo<NeededCase>& info) { return info.param.name; });

TEST_F(Poller, AFetchStillUnderWayAtItsTimeIsLookedAtAgainOnTheNextCycle) {
    want({kMedia});
    poller.poll_once(t0);
    poller.poll_once(t0 + 2s);  // due, but the first fetch has not finished
    // The due time stays where it was although it has been reached. The poller therefore has work
    // on its next cycle instead of waiting another interval.
    EXPECT_EQ(poller.next_needed(), t0 + 2s);
    run_jobs();
    EXPECT_EQ(cycle(2500ms), std::vector<std::string>{"media https://gitlab.com  -"});
    // Counted from the late fetch at 2500 ms, not from the 2 s at which it was due.
    EXPECT_EQ(poller.next_needed(), t0 + 4500ms);
}

TEST_F(Poller, ALockReadThatEndsAfterTheWatchEndedIsSetBackByTheNextCycle) {
    set([](LiveState& s) { s.watch_screen_lock = true; });
    poller.poll_once(t0);  // the read is under way
    set([](LiveState& s) { s.watch_screen_lock = false; });
    poller.poll_once(t0 + 500ms);
    // The watch is off, yet the time of the cycle just done is returned, so another cycle is asked
    // for while the read can still store something.
    EXPECT_EQ(poller.next_needed(), t0 + 500ms) << "the read may still store a state";
    EXPECT_EQ(run_jobs(), std::vector<std::string>{"lock"});
    // The job stores its result without regard to the ended watch. Only a later cycle puts the
    // state back.
    EXPECT_EQ(state().screen_lock, kScreenLocked);
    EXPECT_EQ(poller.next_needed(), t0 + 500ms) << "it did";
    poller.poll_once(t0 + 1000ms);
    EXPECT_EQ(state().screen_lock, kScreenUnknown);
    // The state is unknown again and no read is under way, so no further cycle is needed.
    EXPECT_EQ(poller.next_needed(), std::nullopt);
}

TEST(PollInterval, ByKind) {
    // The fixture passes no intervals of its own, so the times in the tests above rest on these
    // defaults. Pushed sources have no interval.
    const PollIntervals i;
    EXPECT_EQ(poll_interval(kPipeline, i), 20s);
    EXPECT_EQ(poll_interval(kProbe, i), 30s);
    EXPECT_EQ(poll_interval(kVpn, i), 5s);
    EXPECT_EQ(poll_interval(kMedia, i), 2s);
    EXPECT_EQ(poll_interval(kLamp, i), std::nullopt);
    EXPECT_EQ(poll_interval(kScene, i), std::nullopt);
}

TEST(LivePollerThread, CyclesUntilDestroyed) {
    auto shared = std::make_shared<SharedLiveState>();
    {
        auto lock = lock_live_state(*shared);
        shared->state.wanted = {kMedia};
    }
    // Atomic because the job threads, and not just the test's thread, use these counters.
    std::atomic<int> fetches{0};
    std::atomic<int> notified{0};
    LiveFetchers f;
    f.compute = [&](const LiveSource&, const std::string&, const std::string&, const std::optional<std::string>&) {
        ++fetches;
        // The text contains the fetch count, so each fetch brings a new value and thereby a
        // notification.
        return LiveValue{"Titel " + std::to_string(fetches.load()), "pause", false, 0};
    };
    PollIntervals fast;
    fast.media = 30ms;
    fast.cycle = 10ms;
    std::vector<std::thread> threads;
    std::mutex threads_mutex;
    auto runner = [&](std::function<void()> job) {
        // The runner may be called off the test's thread, so the list of threads needs a lock of
        // its own.
        std::lock_guard lock(threads_mutex);
        threads.emplace_back(std::move(job));
    };
    {
        // Lives in an inner block so that the poller has stopped before the threads are joined;
        // otherwise a new one could be added to the list during the loop.
        LivePollerThread thread(
            std::make_shared<LivePoller>(shared, [&] { ++notified; }, f, runner, Clock::now(), fast));
        // Only an upper bound for a slow machine; the loop ends with the third notification.
        const auto end = Clock::now() + 5s;
        while (notified < 3 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    }
    // Jobs hold references to locals of this test and may still store a value, so they must end
    // before the counts are read.
    for (auto& t : threads) t.join();
    EXPECT_GE(notified.load(), 3);
    const int after_stop = fetches;
    // Long enough for several cycles of 10 ms and media intervals of 30 ms; a poller still running
    // would raise the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fetches.load(), after_stop);
    auto lock = lock_live_state(*shared);
    // Fetches for one source never overlap, so the stored text carries the number of the last one.
    EXPECT_EQ(shared->state.values.at(kMedia).text, "Titel " + std::to_string(after_stop));
}

}  // namespace
}  // namespace vestrel::live
