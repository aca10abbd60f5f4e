// The inside of the live hub (services.hpp declares what the engine calls):
// the shared LiveState, the notifier that asks the engine to refresh, the
// poller task on the runtime, the Home Assistant connection task and its call
// channel, and the settings its workers run with (shorter ones in tests).
//
// The hub belongs to the engine task; its workers get only shared handles
// (state, notifier, channel ends). Destroying the hub stops the poller (it
// starts no further cycle) and aborts the connection tasks; fetches that
// are under way finish on the pool and write only into the shared state.
#pragma once

#include "core/mailbox.hpp"
#include "live/desktop_watch.hpp"
#include "live/live_poller.hpp"
#include "live/polled_values.hpp"
#include "live/services.hpp"
#include "net/ha_connection.hpp"
#include "net/ws_task.hpp"
#include "vocab/engine_events.hpp"
#include "vocab/live_state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vestrel::live {

// What the hub's workers run with.
struct LiveHubSettings {
    LiveEnvironment fetch;                 // programs and time limits of the fetches
    std::shared_ptr<DesktopWatch> desktop;  // front application and screen lock
    std::optional<LiveFetchers> fetchers;  // none: the real fetches over `fetch` and `desktop`
    PollIntervals intervals;
    net::HaTimings ha;
};

// The poller driven by the runtime's timers; see live_hub.cpp.
class PollerTask;

struct LiveHubImpl {
    LiveHubImpl();
    ~LiveHubImpl();
    LiveHubImpl(const LiveHubImpl&) = delete;
    LiveHubImpl& operator=(const LiveHubImpl&) = delete;

    // The url and token the current Home Assistant task was started with.
    std::string ha_url;
    std::string ha_token;
    std::shared_ptr<SharedLiveState> state = std::make_shared<SharedLiveState>();
    Notifier notifier = [] {};  // live_hub_new: posts Refresh to the engine
    std::shared_ptr<PollerTask> poller;  // none until the first apply_live_sources
    net::TaskHandle ha_task;             // while Home Assistant is set up
    Sender<net::HaCall> ha_calls;        // empty while there is no task
    LiveHubSettings settings;
};

// Sends EngineEvent Refresh; dropped when the engine's channel is closed.
void post_live_refresh(const EventSender& events);

// The hub's notifier over the engine's event channel: post_live_refresh.
Notifier live_refresh_notifier(EventSender events);

}  // namespace vestrel::live
