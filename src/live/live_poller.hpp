// The live poller: every half second it decides which wanted sources are
// due (GitLab 20 s, status 30 s, VPN 5 s, music 2 s, or at once when a
// refresh was asked for) and hands each due fetch to a blocking job, at most
// one per source at a time; it reads the front application (1 s) and the
// screen lock (2 s) while they are watched, and checks the GitLab account
// when its url or token changes. The jobs store their results in the shared
// LiveState and call the notifier when something changed.
//
// `LivePoller::poll_once` is one cycle at a given time; it does no input or
// output itself. Whoever drives it (a runtime's timer, `LivePollerThread`)
// calls it at once and then 500 ms after each cycle's end. A cycle that
// would find nothing to do may be left out: `next_needed` says from when on
// a cycle can start something again, and until the settings change or a
// refresh is asked for nothing else can make one do so. The fetches run
// where the injected `BlockingRunner` puts them, never on the caller.
//
// Locks: LiveState and the in-flight set, never one inside the other, never
// during a fetch; the notifier is called after unlocking.
#pragma once

#include "live/desktop_watch.hpp"
#include "live/polled_values.hpp"
#include "vocab/live_source.hpp"
#include "vocab/live_state.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace vestrel::live {

using Clock = std::chrono::steady_clock;

// Runs a blocking job somewhere else (a pool of job threads); returns at once.
using BlockingRunner = std::function<void(std::function<void()>)>;

// The blocking operations the jobs call (stand-ins in tests).
struct LiveFetchers {
    std::function<LiveValue(const LiveSource&, const std::string& gitlab_url, const std::string& gitlab_token,
                            const std::optional<std::string>& vpn_command)>
        compute;
    std::function<std::optional<std::string>()> front_app;
    std::function<uint8_t()> screen_locked;
    std::function<ServiceStatus(const config::Gitlab&)> check_account;
};

// The real ones: programs of the system bridge, HTTP and GitLab requests,
// and the desktop's reads (none: the platform's, over env's programs).
LiveFetchers default_live_fetchers(const LiveEnvironment& env = {}, std::shared_ptr<DesktopWatch> desktop = nullptr);

// How often each thing is read.
struct PollIntervals {
    std::chrono::milliseconds gitlab{20'000};
    std::chrono::milliseconds status{30'000};
    std::chrono::milliseconds vpn{5'000};
    std::chrono::milliseconds media{2'000};
    std::chrono::milliseconds front_app{1'000};
    std::chrono::milliseconds screen_lock{2'000};
    std::chrono::milliseconds cycle{500};
};

// The poll interval of a polled source; none for pushed kinds.
std::optional<std::chrono::milliseconds> poll_interval(const LiveSource& source, const PollIntervals& intervals);

// Sources whose fetch job has not finished, shared with the jobs.
struct InFlight {
    std::mutex mutex;
    std::set<LiveSource> sources;
};

// One fetch: computes the value, leaves the in-flight set, stores the value
// while the source is still wanted and notifies when it changed.
void live_fetch_job(const LiveSource& source, const std::string& gitlab_url, const std::string& gitlab_token,
                    const std::optional<std::string>& vpn_command, SharedLiveState& state,
                    const Notifier& notifier, InFlight& in_flight, const LiveFetchers& fetchers);

// Stores a newly read front application name (a failed read keeps the last).
void front_app_job(SharedLiveState& state, const Notifier& notifier, const LiveFetchers& fetchers);

// Stores the screen lock state (0, 1, 2) when it changed.
void screen_lock_job(SharedLiveState& state, const Notifier& notifier, const LiveFetchers& fetchers);

// Stores the account check's status and always notifies.
void gitlab_account_job(const config::Gitlab& settings, SharedLiveState& state, const Notifier& notifier,
                        const LiveFetchers& fetchers);

class LivePoller {
public:
    LivePoller(std::shared_ptr<SharedLiveState> state, Notifier notifier, LiveFetchers fetchers,
               BlockingRunner runner, Clock::time_point start, PollIntervals intervals = {});

    // One cycle at `now`.
    void poll_once(Clock::time_point now);

    // After a cycle: the earliest instant from which a later cycle starts a
    // fetch or a read or changes the shared state, with the settings that
    // cycle saw; none when no cycle will until the settings change or a
    // refresh is asked for.
    std::optional<Clock::time_point> next_needed() const;

    const PollIntervals& intervals() const { return intervals_; }

private:
    void start_fetches(const std::vector<LiveSource>& wanted, const std::set<LiveSource>& refresh,
                       Clock::time_point now, const std::string& url, const std::string& token,
                       const std::optional<std::string>& vpn);
    void check_gitlab_settings(const std::string& url, const std::string& token);

    std::shared_ptr<SharedLiveState> state_;
    Notifier notifier_;
    std::shared_ptr<const LiveFetchers> fetchers_;
    BlockingRunner runner_;
    PollIntervals intervals_;
    std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
    PollSlots due_;
    Clock::time_point next_front_check_;
    Clock::time_point next_lock_check_;
    std::optional<std::pair<std::string, std::string>> last_gitlab_;
    // What the last cycle saw and when it ran.
    Clock::time_point last_cycle_;
    std::vector<LiveSource> wanted_;
    bool watch_front_ = false;
    bool watch_lock_ = false;
    // Screen lock reads under way: one may still store a state after the
    // watch ended, which the following cycles set back to unknown.
    std::shared_ptr<std::atomic<int>> lock_reads_ = std::make_shared<std::atomic<int>>(0);
};

// Drives a poller from a thread of its own: a cycle at once, then one each
// cycle interval after the previous one ended, until destroyed.
class LivePollerThread {
public:
    explicit LivePollerThread(std::shared_ptr<LivePoller> poller);
    ~LivePollerThread();
    LivePollerThread(const LivePollerThread&) = delete;
    LivePollerThread& operator=(const LivePollerThread&) = delete;

private:
    void run();

    std::shared_ptr<LivePoller> poller_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vestrel::live
