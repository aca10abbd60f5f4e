/*
 * Turns the wanted sources in the shared LiveState into blocking jobs and writes their answers
 * back. A cycle copies the settings out under the lock, picks what is due and hands closures to
 * the runner; a job fetches with no lock held, stores under the lock and notifies after unlocking.
 * The closures own shared handles to what they touch, so a job may outlive the poller that started
 * it. The due times and the copies kept from the last cycle have no lock, so poll_once and
 * next_needed must not overlap.
 */
#include "live/live_poller.hpp"

#include "core/unicode.hpp"
#include "net/gitlab.hpp"

#include <type_traits>

namespace vestrel::live {

LiveFetchers default_live_fetchers(const LiveEnvironment& env, std::shared_ptr<DesktopWatch> desktop) {
    // Filled in before the lambdas capture it, since both desktop reads dereference the pointer
    // unchecked.
    if (!desktop) desktop = platform_desktop_watch(env.programs);
    LiveFetchers f;
    // `env` is captured by value because the default argument is a temporary that is gone once
    // this function returns.
    f.compute = [env](const LiveSource& source, const std::string& url, const std::string& token,
                      const std::optional<std::string>& vpn) {
        return compute_live_value(source, url, token, vpn, env);
    };
    f.front_app = [desktop] { return desktop->front_app(); };
    f.screen_locked = [desktop] { return desktop->screen_locked(); };
    f.check_account = [limit = env.limits.gitlab](const config::Gitlab& settings) {
        return net::check_gitlab_account(settings, limit);
    };
    return f;
}

std::optional<std::chrono::milliseconds> poll_interval(const LiveSource& source, const PollIntervals& intervals) {
    return std::visit(
        [&](const auto& s) -> std::optional<std::chrono::milliseconds> {
            using S = std::decay_t<decltype(s)>;
            // Kinds not named here, such as HaEntity and Obs, end in nullopt, and the poller skips
            // them.
            if constexpr (std::is_same_v<S, source::Gitlab>) return intervals.gitlab;
            else if constexpr (std::is_same_v<S, source::Status>) return intervals.status;
            else if constexpr (std::is_same_v<S, source::Vpn>) return intervals.vpn;
            else if constexpr (std::is_same_v<S, source::Media>) return intervals.media;
            else return std::nullopt;
        },
        source.v);
}

// ---------------------------------------------------------------- jobs

void live_fetch_job(const LiveSource& source, const std::string& gitlab_url, const std::string& gitlab_token,
                    const std::optional<std::string>& vpn_command, SharedLiveState& state,
                    const Notifier& notifier, InFlight& in_flight, const LiveFetchers& fetchers) {
    // Has to return rather than throw: the erase below is what lets this source be fetched again.
    LiveValue value = fetchers.compute(source, gitlab_url, gitlab_token, vpn_command);
    {
        std::lock_guard lock(in_flight.mutex);
        in_flight.sources.erase(source);
    }
    bool changed = false;
    {
        auto lock = lock_live_state(state);
        LiveState& s = state.state;
        // The wanted list may have changed during the fetch. A late answer for a dropped source is
        // discarded along with any older value, so nothing stale shows if the source is wanted
        // again.
        if (std::find(s.wanted.begin(), s.wanted.end(), source) != s.wanted.end()) {
            const auto it = s.values.find(source);
            // Compared before the move empties `value`. A first value counts as a change; a second
            // identical "Online" does not and causes no refresh.
            changed = it == s.values.end() || it->second != value;
            s.values[source] = std::move(value);
        } else {
            s.values.erase(source);
        }
    }
    if (changed) notifier();
}

void front_app_job(SharedLiveState& state, const Notifier& notifier, const LiveFetchers& fetchers) {
    std::optional<std::string> name = fetchers.front_app();
    if (!name) return;
    bool changed = false;
    {
        auto lock = lock_live_state(state);
        // An unset name differs from any name read, so the first successful read notifies.
        if (state.state.front_app != name) {
            state.state.front_app = std::move(name);
            changed = true;
        }
    }
    if (changed) notifier();
}

void screen_lock_job(SharedLiveState& state, const Notifier& notifier, const LiveFetchers& fetchers) {
    // The job does not ask whether the lock is still watched; poll_once resets a state stored too
    // late.
    const uint8_t locked = fetchers.screen_locked();
    bool changed = false;
    {
        auto lock = lock_live_state(state);
        if (state.state.screen_lock != locked) {
            state.state.screen_lock = locked;
            changed = true;
        }
    }
    if (changed) notifier();
}

void gitlab_account_job(const config::Gitlab& settings, SharedLiveState& state, const Notifier& notifier,
                        const LiveFetchers& fetchers) {
    ServiceStatus status = fetchers.check_account(settings);
    {
        auto lock = lock_live_state(state);
        state.state.gitlab_status = std::move(status);
    }
    // Needed even for an unchanged status, because check_gitlab_settings stored Connecting without
    // notifying.
    notifier();
}

// ---------------------------------------------------------------- poller

LivePoller::LivePoller(std::shared_ptr<SharedLiveState> state, Notifier notifier, LiveFetchers fetchers,
                       BlockingRunner runner, Clock::time_point start, PollIntervals intervals)
    : state_(std::move(state)),
      notifier_(std::move(notifier)),
      fetchers_(std::make_shared<const LiveFetchers>(std::move(fetchers))),
      runner_(std::move(runner)),
      intervals_(intervals),
      next_front_check_(start),
      next_lock_check_(start) {}

void LivePoller::poll_once(Clock::time_point now) {
    std::set<LiveSource> refresh;
    std::vector<LiveSource> wanted;
    std::string url;
    std::string token;
    std::optional<std::string> vpn;
    bool watch_front = false;
    bool watch_lock = false;
    {
        auto lock = lock_live_state(*state_);
        LiveState& s = state_->state;
        // The swap takes and clears the requests in one locked step: each is seen by one cycle,
        // and one made after this waits for the next.
        refresh.swap(s.refresh);
        wanted = s.wanted;
        url = s.gitlab_url;
        token = s.gitlab_token;
        vpn = s.vpn_command;
        watch_front = s.watch_front_app;
        watch_lock = s.watch_screen_lock;
    }
    retain_wanted_poll_slots(due_, wanted);
    start_fetches(wanted, refresh, now, url, token, vpn);
    // Kept for next_needed. `wanted` is moved from only here, after start_fetches has read it.
    last_cycle_ = now;
    wanted_ = std::move(wanted);
    watch_front_ = watch_front;
    watch_lock_ = watch_lock;

    if (watch_front && now >= next_front_check_) {
        // Counted from this cycle, not from the missed due time, so late cycles cause no burst:
        // with 1 s, a check due at 5.0 s but run at 5.3 s is next due at 6.3 s.
        next_front_check_ = now + intervals_.front_app;
        runner_([state = state_, notifier = notifier_, fetchers = fetchers_] {
            front_app_job(*state, notifier, *fetchers);
        });
    }
    if (watch_lock) {
        if (now >= next_lock_check_) {
            next_lock_check_ = now + intervals_.screen_lock;
            // Raised before the job is handed over, so a read still queued in the runner counts as
            // under way.
            ++*lock_reads_;
            runner_([state = state_, notifier = notifier_, fetchers = fetchers_, reads = lock_reads_] {
                screen_lock_job(*state, notifier, *fetchers);
                // Lowered only after the store: a count of 0 means the state already holds
                // whatever the reads wrote.
                --*reads;
            });
        }
    } else {
        auto lock = lock_live_state(*state_);
        state_->state.screen_lock = kScreenUnknown;
    }
    check_gitlab_settings(url, token);
}

// Gathers candidate instants and keeps the smallest: a status due at 30 s and a VPN due at 5 s
// give 5 s. Passing last_cycle_, which is already over, means that the next cycle must not be left
// out.
std::optional<Clock::time_point> LivePoller::next_needed() const {
    std::optional<Clock::time_point> due;
    const auto earliest = [&](Clock::time_point t) {
        if (!due || t < *due) due = t;
    };
    for (const LiveSource& source : wanted_) {
        if (!poll_interval(source, intervals_)) continue;
        // No due time: its fetch was under way; a due time passed: so is one.
        const auto slot = due_.find(source);
        earliest(slot == due_.end() ? last_cycle_ : slot->second);
    }
    if (watch_front_) earliest(next_front_check_);
    if (watch_lock_) {
        earliest(next_lock_check_);
    } else if (lock_reads_->load() > 0) {
        // The counter is tested before the stored state. In the other order a read could store and
        // finish between the two looks and be missed.
        earliest(last_cycle_);
    } else {
        // A read that ended after the last cycle may have stored a state.
        auto lock = lock_live_state(*state_);
        if (state_->state.screen_lock != kScreenUnknown) earliest(last_cycle_);
    }
    return due;
}

void LivePoller::start_fetches(const std::vector<LiveSource>& wanted, const std::set<LiveSource>& refresh,
                               Clock::time_point now, const std::string& url, const std::string& token,
                               const std::optional<std::string>& vpn) {
    for (const LiveSource& source : wanted) {
        const auto interval = poll_interval(source, intervals_);
        if (!interval) continue;
        const auto slot = due_.find(source);
        // A source without a slot has not been started since it became wanted, so it is due at
        // once; a due time equal to `now` counts as reached.
        const bool due = refresh.contains(source) || slot == due_.end() || slot->second <= now;
        if (!due) continue;
        {
            std::lock_guard lock(in_flight_->mutex);
            // The insert tests and claims in one step. A skipped source keeps its old slot, so one
            // whose time has passed is tried again each cycle until the running fetch ends.
            if (!in_flight_->sources.insert(source).second) continue;  // a fetch is under way
        }
        // Counted from the start of the fetch: a VPN fetch begun at 10 s is due again at 15 s even
        // if it takes 3 s.
        due_[source] = now + *interval;
        // Everything is captured by value, as the references point into poll_once's locals, which
        // may be gone when the job runs.
        runner_([source, url, token, vpn, state = state_, notifier = notifier_, in_flight = in_flight_,
                 fetchers = fetchers_] {
            live_fetch_job(source, url, token, vpn, *state, notifier, *in_flight, *fetchers);
        });
    }
}

void LivePoller::check_gitlab_settings(const std::string& url, const std::string& token) {
    // last_gitlab_ is empty at first, so the first cycle gets past this even with blank settings
    // and sets a status.
    if (last_gitlab_ && last_gitlab_->first == url && last_gitlab_->second == token) return;
    // Remembered before the outcome is known, so a failed check is not repeated until the url or
    // token changes.
    last_gitlab_ = std::make_pair(url, token);
    const bool has_token = !unicode::trim(token).empty();
    {
        auto lock = lock_live_state(*state_);
        // Stored before the job is handed over; afterwards it could overwrite the job's answer. A
        // token of only spaces counts as none and gives Off.
        state_->state.gitlab_status = has_token ? ServiceStatus(service_status::Connecting{})
                                                : ServiceStatus(service_status::Off{});
    }
    if (!has_token) return;
    runner_([settings = config::Gitlab{url, token}, state = state_, notifier = notifier_, fetchers = fetchers_] {
        gitlab_account_job(settings, *state, notifier, *fetchers);
    });
}

// ---------------------------------------------------------------- thread driver

LivePollerThread::LivePollerThread(std::shared_ptr<LivePoller> poller)
    : poller_(std::move(poller)), thread_([this] { run(); }) {}

// The flag is set under the mutex so that run cannot miss it between its test and its wait. The
// join waits for a cycle under way, not for jobs the runner holds.
LivePollerThread::~LivePollerThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LivePollerThread::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Released during the cycle so the destructor can set stop_ meanwhile; wait_for tests the
        // flag before sleeping and then returns at once.
        lock.unlock();
        poller_->poll_once(Clock::now());
        lock.lock();
        // The pause begins after the cycle: one taking 40 ms with a 500 ms interval puts the
        // starts about 540 ms apart. The predicate ignores spurious wakeups.
        wake_.wait_for(lock, poller_->intervals().cycle, [&] { return stop_; });
    }
}

}  // namespace vestrel::live
