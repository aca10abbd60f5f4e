// The live hub: the shared LiveState, its notifier, the poller on the
// runtime, the Home Assistant connection and the OBS client, brought in line
// with each applied configuration; the values and statuses the engine reads.
#include "live/live_hub.hpp"

#include "config/bindings.hpp"
#include "core/runtime.hpp"
#include "net/ha_faces.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace vestrel::live {

// ---------------------------------------------------------------- poller task

// One poller cycle at once, then one each cycle interval after the previous
// one ended, on the runtime's workers; its fetches go to the runtime's pool
// for blocking jobs. Cycles that would find nothing to do are left out: the
// next one is set for the first point of that rhythm at which the poller
// has something due, and none while nothing is; a change of the settings or
// a refresh request (poke) brings the next point of the rhythm. Runs until
// stopped or until the runtime ends (a pending cycle is then dropped with
// the runtime's timers).
class PollerTask : public std::enable_shared_from_this<PollerTask> {
public:
    PollerTask(Runtime& runtime, std::shared_ptr<LivePoller> poller)
        : runtime_(runtime), poller_(std::move(poller)) {}

    void start() {
        std::lock_guard lock(mutex_);
        set_locked(Clock::now(), Clock::now());
    }

    // No cycle starts after this; a cycle under way finishes.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }

    // The settings or the refresh requests changed: a cycle at the next
    // point of the rhythm, unless one is set earlier.
    void poke() {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        if (cycling_) {
            poked_ = true;  // the cycle under way may have read the old state
            return;
        }
        schedule_locked(Clock::now());
    }

private:
    // With mutex_ held: the next cycle at the first point of the rhythm
    // (a cycle interval after the last cycle's end, then every interval) not
    // before `due`, unless one is set for that point or earlier.
    void schedule_locked(Clock::time_point due) {
        const auto period = poller_->intervals().cycle;
        Clock::time_point at = last_end_ + period;
        if (due > at) at += period * ((due - at + period - Clock::duration(1)) / period);
        if (next_ && *next_ <= at) return;
        set_locked(at, Clock::now());
    }

    void set_locked(Clock::time_point at, Clock::time_point now) {
        next_ = at;
        const uint64_t generation = ++generation_;
        auto run = [self = shared_from_this(), generation] { self->cycle(generation); };
        if (at <= now) {
            runtime_.spawn(std::move(run));
        } else {
            runtime_.spawn_after(at - now, std::move(run));
        }
    }

    // Runs on a worker of runtime_, which therefore still exists.
    void cycle(uint64_t generation) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || generation != generation_) return;  // stopped, or set anew since
            next_.reset();
            cycling_ = true;
            poked_ = false;
        }
        poller_->poll_once(Clock::now());
        std::optional<Clock::time_point> due = poller_->next_needed();
        std::lock_guard lock(mutex_);
        cycling_ = false;
        last_end_ = Clock::now();
        if (stopped_) return;
        if (poked_ && (!due || *due > last_end_)) due = last_end_;
        if (due) schedule_locked(*due);
    }

    Runtime& runtime_;
    std::shared_ptr<LivePoller> poller_;  // used by one cycle at a time
    std::mutex mutex_;
    bool stopped_ = false;
    bool cycling_ = false;
    bool poked_ = false;
    Clock::time_point last_end_ = Clock::now();
    std::optional<Clock::time_point> next_;  // when the next cycle is set for
    uint64_t generation_ = 0;                // of the timer that may run it
};

namespace {

std::shared_ptr<PollerTask> start_poller(Runtime& runtime, LiveHubImpl& hub) {
    LiveFetchers fetchers = hub.settings.fetchers ? *hub.settings.fetchers
                                                  : default_live_fetchers(hub.settings.fetch, hub.settings.desktop);
    Runtime* rt = &runtime;
    BlockingRunner runner = [rt](std::function<void()> job) {
        // Fails only once the runtime is ending; the fetch is dropped then.
        (void)rt->spawn_blocking(std::move(job));
    };
    auto poller = std::make_shared<LivePoller>(hub.state, hub.notifier, std::move(fetchers), std::move(runner),
                                               Clock::now(), hub.settings.intervals);
    auto task = std::make_shared<PollerTask>(runtime, std::move(poller));
    task->start();
    return task;
}

bool watches_front_app(const config::Config& config) {
    return std::any_of(config.pages.begin(), config.pages.end(),
                       [](const config::Page& page) { return !page.apps.empty(); });
}

// Restarts the Home Assistant connection when its url or token changed (exact
// text); clears every Home Assistant datum first.
void apply_home_assistant(Runtime& runtime, LiveHubImpl& hub, const config::HomeAssistant& ha) {
    const bool same = ha.url == hub.ha_url && ha.token == hub.ha_token;
    if (same && hub.ha_task.present()) return;
    if (same && !config::ha_configured(ha)) return;
    hub.ha_url = ha.url;
    hub.ha_token = ha.token;
    // Aborted first: from here on the old task writes nothing into the state.
    hub.ha_task.abort();
    hub.ha_calls = {};
    {
        auto lock = lock_live_state(*hub.state);
        LiveState& s = hub.state->state;
        s.ha_states.clear();
        s.ha_entities = std::make_shared<const std::vector<HaEntity>>();
        s.ha_status = service_status::Off{};
    }
    if (!config::ha_configured(ha)) return;
    auto [calls, receiver] = make_channel<net::HaCall>();
    hub.ha_calls = std::move(calls);
    hub.ha_task = net::ha_connection_loop(runtime.io(), hub.ha_url, hub.ha_token, hub.state, hub.notifier,
                                          std::move(receiver), hub.settings.ha);
}

}  // namespace

// ---------------------------------------------------------------- hub

LiveHubImpl::LiveHubImpl() = default;

LiveHubImpl::~LiveHubImpl() {
    if (poller) poller->stop();
    // ha_task aborts itself as it goes; the OBS client is the LiveHub's.
}

LiveHub::LiveHub() : impl(std::make_unique<LiveHubImpl>()), obs(net::obs_client_new()) {}
LiveHub::LiveHub(LiveHub&&) noexcept = default;
LiveHub& LiveHub::operator=(LiveHub&&) noexcept = default;
LiveHub::~LiveHub() = default;

void post_live_refresh(const EventSender& events) { events.send(engine::EngineEvent{engine::event::Refresh{}}); }

Notifier live_refresh_notifier(EventSender events) {
    auto shared = std::make_shared<const EventSender>(std::move(events));
    return [shared] { post_live_refresh(*shared); };
}

LiveHub live_hub_new(EventSender events, const system::SystemPrograms& programs) {
    LiveHub hub;
    hub.impl->notifier = live_refresh_notifier(std::move(events));
    hub.impl->settings.fetch.programs = programs;
    hub.impl->settings.desktop = platform_desktop_watch(programs);
    return hub;
}

void apply_live_sources(Runtime& runtime, LiveHub& hub, const config::Config& config) {
    LiveHubImpl& h = *hub.impl;
    std::vector<LiveSource> wanted = unique_sources(collect_live_sources(config));
    const bool watch_front = watches_front_app(config);
    {
        auto lock = lock_live_state(*h.state);
        LiveState& s = h.state->state;
        retain_wanted_live_values(s.values, wanted);
        s.wanted = std::move(wanted);
        s.gitlab_url = config.gitlab.url;
        s.gitlab_token = config.gitlab.token;
        s.vpn_command = config.vpn.command;
        s.watch_front_app = watch_front;
        s.watch_screen_lock = config.saver.off_when_locked;
    }
    net::obs_configure(hub.obs, config.obs, h.notifier, runtime.io());
    if (!h.poller) {
        h.poller = start_poller(runtime, h);
    } else {
        h.poller->poke();
    }
    apply_home_assistant(runtime, h, config.homeassistant);
}

LiveValues collect_live_values(const LiveHub& hub) {
    auto lock = lock_live_state(*hub.impl->state);
    const LiveState& s = hub.impl->state->state;
    const auto now = std::chrono::steady_clock::now();
    LiveValues values = s.values;
    for (const LiveSource& source : s.wanted) {
        if (const auto* obs = std::get_if<source::Obs>(&source.v)) {
            // Locks the OBS state inside the live state: the one allowed order.
            values[source] = net::obs_key_face(hub.obs, obs->command, obs->name);
        } else if (const auto* ha = std::get_if<source::HaEntity>(&source.v)) {
            values[source] = net::ha_entity_face(s, ha->entity, now);
        }
    }
    return values;
}

std::optional<std::string> front_app(const LiveHub& hub) {
    auto lock = lock_live_state(*hub.impl->state);
    return hub.impl->state->state.front_app;
}

bool screen_is_locked(const LiveHub& hub) {
    auto lock = lock_live_state(*hub.impl->state);
    return hub.impl->state->state.screen_lock == kScreenLocked;
}

ServiceStatus ha_connection_status(const LiveHub& hub) {
    auto lock = lock_live_state(*hub.impl->state);
    return hub.impl->state->state.ha_status;
}

ServiceStatus gitlab_account_status(const LiveHub& hub) {
    auto lock = lock_live_state(*hub.impl->state);
    return hub.impl->state->state.gitlab_status;
}

HaEntityList ha_entity_list(const LiveHub& hub) {
    auto lock = lock_live_state(*hub.impl->state);
    return hub.impl->state->state.ha_entities;
}

void request_live_refresh(const LiveHub& hub, const LiveSource& source) {
    bool polled = false;
    {
        auto lock = lock_live_state(*hub.impl->state);
        LiveState& s = hub.impl->state->state;
        s.refresh.insert(source);
        // Only a wanted polled source makes the poller's next cycle fetch.
        polled = poll_interval(source, hub.impl->settings.intervals) &&
                 std::find(s.wanted.begin(), s.wanted.end(), source) != s.wanted.end();
    }
    if (polled && hub.impl->poller) hub.impl->poller->poke();
}

}  // namespace vestrel::live
