/*
 * Takes one configured action with its label and control and sees it through to a log line or an
 * event. Local kinds and page changes finish inside the call; for the rest, a branch chosen by the
 * variant's type gathers what is needed from the engine and hands it to a thread, a task or the
 * scheduler. The job lambdas capture copies and not the Engine, and their results come back
 * through the event channel. A sequence lives on through the timer callback it has posted and
 * returns its steps as events. The job bodies at the end turn the outcome of system and GitLab
 * calls into a JobResult of short text, log text and success flag.
 */
#include "engine/dispatch.hpp"

#include "config/bindings.hpp"
#include "config/describe.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "engine/saver.hpp"
#include "render/faces.hpp"
#include "system/local_actions.hpp"
#include "system/process.hpp"
#include "system/system_queries.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vestrel::engine {

namespace a = config::action;

namespace {

// Kinds listed here are finished by run_local and do not reach the visit in run_action. A kind
// that is neither listed nor given a branch there does nothing and logs nothing, so a new kind
// needs one of the two.
bool is_local(config::ActionKind kind) {
    using K = config::ActionKind;
    switch (kind) {
        case K::Volume: case K::Mute: case K::CycleOutput: case K::SetOutput: case K::CycleInput:
        case K::SetInput: case K::Shell: case K::Open: case K::App: case K::Brightness: case K::MicMute:
            return true;
        default: return false;
    }
}

// Runs on the caller's own thread and logs the outcome directly, without an ActionResult event. On
// success the text returned by the system call follows the arrow; on failure the action's
// description and the error chain are logged.
void run_local(Engine& e, const std::string& label, const config::Action& action) {
    // Audio calls and program starts block the worker for a moment.
    std::optional<BlockingSection> blocking(std::in_place, e.runtime);
    auto result = system::run_local_action(action, e.config, *e.env.audio, e.soft_mute, e.brightness,
                                           e.env.programs);
    // Ends the blocking section before logging; otherwise it would last until the function
    // returns.
    blocking.reset();
    if (result) {
        log_line(e, kSuccess, fmt::format("{} → {}", label, *result));
    } else {
        log_line(e, kError, fmt::format("{} ✗ {}: {:#}", label, config::describe_action(action), result.error()));
    }
}

// Page indexes run from 0 to n, one more than the entries in config.pages, hence the modulus n +
// 1. The words "next" and "previous" are compared trimmed and in lower case, and they are tested
// first, so a page of that name cannot be reached by it. An unknown name logs an error and leaves
// the page as it is.
void run_page(Engine& e, const std::string& label, const a::Page& page) {
    const size_t n = e.config.pages.size();
    const std::string to = unicode::to_lower(unicode::trim(page.to));
    size_t target = 0;
    if (to == "next") {
        // With n = 3, page 3 goes to (3 + 1) % 4 = 0.
        target = (e.page + 1) % (n + 1);
    } else if (to == "previous") {
        // Adding n is one step back modulo n + 1 and keeps the unsigned value from going below
        // zero: with n = 3, page 0 goes to (0 + 3) % 4 = 3 and page 2 to 5 % 4 = 1.
        target = (e.page + n) % (n + 1);
    } else if (auto found = config::find_page(e.config, page.to)) {
        target = *found;
    } else {
        log_line(e, kError, fmt::format("{} ✗ die Seite „{}“ gibt es nicht", label, page.to));
        return;
    }
    switch_page(e, target);
    log_line(e, kSuccess, fmt::format("{} → Seite „{}“", label, page_title(e.config, target)));
}

// The live value a key showing this project and branch would have.
std::optional<live::LiveSource> gitlab_source(const a::Gitlab& action) {
    // A key is filled in only as input for live_source_for, so the source is derived by the same
    // function as for a configured key. An empty result means there is nothing to refresh.
    config::KeyConfig key;
    key.show = config::Show::Gitlab;
    key.project = action.project;
    key.branch = action.branch;
    return live::live_source_for(key);
}

// Adds the engine's thread starter and a copy of its event sender. The job must own its data,
// because it can outlive both this call and the current configuration.
void spawn(Engine& e, std::string label, std::optional<ControlId> control, bool quiet, Job job) {
    spawn_job_thread(e.env.start_job_thread, e.events_tx, std::move(label), control, quiet, std::move(job));
}

void pending(Engine& e, std::optional<ControlId> control, milliseconds duration) {
    show_overlay(e, control, render::status_face(render::kStatusPending, "…"), duration);
}

}  // namespace

// The hook runs first, for local kinds too. The label is taken by value because each branch that
// leaves the engine moves it into its thread, task or sequence; only one branch exists per action
// type, so it is moved at most once.
void run_action(Engine& e, std::string label, const config::Action& action, std::optional<ControlId> control) {
    // Calling an empty std::function throws, so the hook is tested first.
    if (e.env.on_action) e.env.on_action(label, action);
    if (is_local(action.kind())) {
        run_local(e, label, action);
        return;
    }
    // Null until the engine task has set it, so the mqtt, ha, ha_adjust and obs branches test it
    // before they start a task.
    Runtime* rt = e.runtime;
    LiveAccess& live = *e.env.live_access;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, a::Http>) {
                pending(e, control, kHttpPendingOverlay);
                // Capturing k by value copies the whole action; the reference given to the visitor
                // may be gone by the time the thread runs.
                spawn(e, std::move(label), control, false, [k] {
                    return live::run_http_action(k.method, k.url, k.query, k.headers, k.body);
                });
            } else if constexpr (std::is_same_v<K, a::Mqtt>) {
                // Prepared here because the connections are part of the Engine, which belongs to
                // the engine task; the publishing task gets the finished job.
                auto job = live::prepare_mqtt_publish(e.mqtt_connections, k.server, k.topic, k.message, k.retain,
                                                      k.qos);
                if (rt) live::mqtt_publish_task(*rt, std::move(job), e.events_tx, std::move(label), control, false);
            } else if constexpr (std::is_same_v<K, a::Page>) {
                run_page(e, label, k);
            } else if constexpr (std::is_same_v<K, a::Hotkey>) {
                spawn(e, std::move(label), control, true,
                      [programs = e.env.programs, keys = k.keys] { return hotkey_job(programs, keys); });
            } else if constexpr (std::is_same_v<K, a::Media>) {
                live.request_live_refresh(e.live, live::LiveSource{live::source::Media{}});
                spawn(e, std::move(label), control, true,
                      [programs = e.env.programs, command = k.command] { return media_job(programs, command); });
            } else if constexpr (std::is_same_v<K, a::Vpn>) {
                pending(e, control, kVpnPendingOverlay);
                // The command is copied out of the configuration, which may be replaced while the
                // job is still running.
                spawn(e, std::move(label), control, false,
                      [programs = e.env.programs, command = e.config.vpn.command] { return vpn_job(programs, command); });
            } else if constexpr (std::is_same_v<K, a::Ha>) {
                // The service call is checked here, where the live hub may be read, and the
                // outcome travels in the request.
                live::HaRequest request{fmt::format("{} {}", k.service, k.entity),
                                        live::check_ha_service(e.live, k.service, k.entity, k.data)};
                if (rt) live::ha_request_task(*rt, std::move(request), e.events_tx, std::move(label), control, true);
            } else if constexpr (std::is_same_v<K, a::HaAdjust>) {
                // The step is worked out against the live hub at the moment of the press, giving
                // both the text for the log and the call to make.
                auto [description, call] = live::ha_adjust_step(e.live, k.entity, k.step);
                live::HaRequest request{std::move(description), std::move(call)};
                if (rt) live::ha_request_task(*rt, std::move(request), e.events_tx, std::move(label), control, true);
            } else if constexpr (std::is_same_v<K, a::Gitlab>) {
                if (auto source = gitlab_source(k)) live.request_live_refresh(e.live, *source);
                // Only opening a pipeline is quiet; a retry passes false.
                const bool quiet = k.command == config::GitlabCommand::Open;
                spawn(e, std::move(label), control, quiet,
                      [programs = e.env.programs, gitlab = e.config.gitlab, k] { return gitlab_job(programs, gitlab, k); });
            } else if constexpr (std::is_same_v<K, a::Obs>) {
                auto job = live::obs_action_request(e.live.obs, k.command, k.name);
                if (rt) live::obs_request_task(*rt, std::move(job), e.events_tx, std::move(label), control, true);
            } else if constexpr (std::is_same_v<K, a::Sequence>) {
                // The steps are copied, so a configuration loaded during the run does not alter a
                // sequence already started.
                run_sequence(e.env.scheduler, k.steps, e.events_tx, std::move(label), control);
            }
            // delay: nothing outside a sequence; local kinds ran above.
        },
        action.v);
}

// Runs on the new thread. It takes the sender by const reference and touches no engine state; the
// result's texts are moved into the event.
void job_thread_main(const EventSender& events, std::string label, std::optional<ControlId> control, bool quiet,
                     const Job& job) {
    JobResult r = job();
    events.send(event::ActionResult{std::move(label), std::move(r.short_text), std::move(r.log), r.success, control,
                                    quiet});
}

void spawn_job_thread(const std::function<Status(std::function<void()>)>& start_thread, EventSender events,
                      std::string label, std::optional<ControlId> control, bool quiet, Job job) {
    // The thread owns copies only: the sender, the label and the job.
    auto body = [events, label, control, quiet, job = std::move(job)]() mutable {
        // Moving the label out of the closure is what needs `mutable`, and it means the body may
        // be run only once.
        job_thread_main(events, std::move(label), control, quiet, job);
    };
    // The sender and label were copied into the body, not moved, because the failure branch below
    // still needs them. The job is moved, since nothing here uses it again.
    Status started = start_thread(std::move(body));
    if (!started) {
        events.send(event::ActionResult{std::move(label), "Fehler", fmt::format("{:#}", started.error()), false,
                                        control, quiet});
    }
}

// ---------------------------------------------------------------- sequences

namespace {

// Progress of one running sequence. Nothing but the callback waiting in the scheduler owns it, so
// it is freed as soon as advance returns without posting another. A strong scheduler pointer would
// close a cycle: scheduler, callback, run, scheduler.
struct SequenceRun : std::enable_shared_from_this<SequenceRun> {
    // Weak: the scheduler belongs to the engine; when it has gone, so has the engine.
    std::weak_ptr<Scheduler> scheduler;
    std::vector<config::Action> steps;
    EventSender events;
    std::string label;
    std::optional<ControlId> control;
    // Index of the first step not yet taken. It is raised before the step is acted on, so a
    // resumed run continues after the delay or the handed step.
    size_t next = 0;

    // Needs the run to be owned by a shared_ptr, as run_sequence arranges. If the scheduler has
    // gone, nothing is posted and the run ends.
    void resume_after(std::chrono::steady_clock::duration delay) {
        if (auto s = scheduler.lock()) s->post_after(delay, [self = shared_from_this()] { self->advance(); });
    }

    // Takes steps until one calls for waiting, then returns and is called again by the timer. For
    // page, delay 200, hotkey: the page is sent at 0 ms, the delay is met at 40 ms, and the hotkey
    // is sent at about 240 ms.
    void advance() {
        while (next < steps.size()) {
            const config::Action& step = steps[next++];
            if (const auto* delay = step.get<a::Delay>()) {
                // A delay of 90000 ms is cut to 60000 ms; one of 500 ms stays as it is.
                resume_after(std::min<milliseconds>(milliseconds(delay->ms), kLongestDelay));
                return;
            }
            // Skipped without a pause; this is the one case in which the loop goes round again.
            if (step.get<a::Sequence>()) continue;
            // The event gets its own copy of the step. A failed send means nobody receives any
            // more, so no further timer is set.
            if (!events.send(event::SequenceStep{label, step, control})) return;
            resume_after(kSequenceStepPause);
            return;
        }
    }
};

}  // namespace

void run_sequence(std::shared_ptr<Scheduler> scheduler, std::vector<config::Action> steps, EventSender events,
                  std::string label, std::optional<ControlId> control) {
    if (!scheduler) return;
    auto run = std::make_shared<SequenceRun>();
    run->scheduler = scheduler;
    run->steps = std::move(steps);
    run->events = std::move(events);
    run->label = std::move(label);
    run->control = control;
    // The first step goes through the scheduler as well, and the posted callback takes over
    // ownership before the local pointer ends.
    run->resume_after(std::chrono::steady_clock::duration::zero());
}

// ---------------------------------------------------------------- job bodies

JobResult hotkey_job(const system::SystemPrograms& programs, const std::string& keys) {
    Status s = system::run_hotkey(programs, keys);
    if (s) return {"OK", fmt::format("Tastenkürzel {}", keys), true};
    return {"Fehler", fmt::format("Tastenkürzel {}: {:#}", keys, s.error()), false};
}

JobResult media_job(const system::SystemPrograms& programs, config::MediaCommand command) {
    auto player = system::tell_application(programs, command);
    if (player) return {"OK", fmt::format("Musik ({})", *player), true};
    return {"Fehler", fmt::format("Musik: {:#}", player.error()), false};
}

JobResult vpn_job(const system::SystemPrograms& programs, const std::optional<std::string>& command) {
    // Two levels: the Result tells whether the toggle worked, the bool inside whether the VPN is
    // now on. Switching it off is therefore a success too.
    auto on = system::toggle_vpn(programs, command);
    if (!on) return {"Fehler", fmt::format("VPN: {:#}", on.error()), false};
    if (*on) return {"An", "VPN verbunden", true};
    return {"Aus", "VPN getrennt", true};
}

std::optional<std::string> pipeline_address(const nlohmann::json& pipeline) {
    if (!pipeline.is_object()) return std::nullopt;
    const auto it = pipeline.find("web_url");
    // get_ref throws on a value of another type, so the text check must come first.
    if (it == pipeline.end() || !it->is_string()) return std::nullopt;
    const std::string& url = it->get_ref<const std::string&>();
    if (url.starts_with("http://") || url.starts_with("https://")) return url;
    return std::nullopt;
}

// Takes the fetched result, errors included, so the fetch stays with gitlab_job and this part
// works on any given pipeline.
JobResult gitlab_open_result(const system::SystemPrograms& programs, const std::string& project,
                             const Result<nlohmann::json>& pipeline) {
    if (!pipeline) return {"Fehler", fmt::format("GitLab {}: {:#}", project, pipeline.error()), false};
    const std::optional<std::string> url = pipeline_address(*pipeline);
    if (!url) return {"Fehler", fmt::format("GitLab {}: Pipeline ohne Adresse", project), false};
    // A start failure is recognised below by the wording of the outermost error message. That text
    // and the one run_process gives must stay the same, or a failed start is reported as opened.
    auto opened = system::run_process(programs.open, {*url});
    // Only a start failure counts; the opener's exit status is not examined.
    if (!opened && opened.error().outer() == fmt::format("{} ließ sich nicht starten", programs.open)) {
        return {"Fehler", fmt::format("GitLab {}: {}", project, opened.error().root_cause()), false};
    }
    return {"OK", fmt::format("GitLab {}: Pipeline geöffnet", project), true};
}

JobResult gitlab_job(const system::SystemPrograms& programs, const config::Gitlab& gitlab,
                     const config::action::Gitlab& action) {
    if (action.command == config::GitlabCommand::Open) {
        return gitlab_open_result(programs, action.project,
                                  live::gitlab_latest_pipeline(gitlab, action.project, action.branch));
    }
    // Reached for every command other than Open, so a new GitlabCommand value would retry the
    // pipeline unless it gets a branch of its own.
    auto retried = live::gitlab_retry_pipeline(gitlab, action.project, action.branch);
    if (retried) return {"OK", fmt::format("GitLab {}: {}", action.project, *retried), true};
    return {"Fehler", fmt::format("GitLab {}: {:#}", action.project, retried.error()), false};
}

}  // namespace vestrel::engine
