// Carrying out actions: run_action decides by the action's kind where the
// work happens — local actions at once through the system bridge, `page` in
// the engine, blocking kinds (http, hotkey, media, vpn, gitlab) on a job
// thread of their own, mqtt/obs/ha/ha_adjust as tasks of the services,
// `sequence` as a chain of steps handed back to the engine. Threads and
// tasks report with exactly one EngineEvent ActionResult; one whose engine
// has gone drops it.
#pragma once

#include "engine/engine.hpp"

#include <nlohmann/json_fwd.hpp>

namespace vestrel::engine {

// Longest wait of a `delay` step, and the pause after each handed step.
inline constexpr milliseconds kLongestDelay{60'000};
inline constexpr milliseconds kSequenceStepPause{40};

// A blocking job: runs on its own thread and gives the result.
using Job = std::function<JobResult()>;

void run_action(Engine& engine, std::string label, const config::Action& action, std::optional<ControlId> control);

// Starts a detached thread that runs the job and reports its ActionResult.
// A thread that cannot be started reports a failure ("Fehler", the system's
// text in the log) instead.
void spawn_job_thread(const std::function<Status(std::function<void()>)>& start_thread, EventSender events,
                      std::string label, std::optional<ControlId> control, bool quiet_on_success, Job job);

// The thread's body: runs the job and sends its result (dropped when the
// engine has gone).
void job_thread_main(const EventSender& events, std::string label, std::optional<ControlId> control,
                     bool quiet_on_success, const Job& job);

// Hands the steps one by one to the engine as SequenceStep: a `delay` waits
// (at most kLongestDelay), a nested sequence is skipped, every handed step is
// followed by kSequenceStepPause. Ends when the engine has gone.
void run_sequence(std::shared_ptr<Scheduler> scheduler, std::vector<config::Action> steps, EventSender events,
                  std::string label, std::optional<ControlId> control);

// ---------------------------------------------------------------- job bodies

JobResult hotkey_job(const system::SystemPrograms& programs, const std::string& keys);
JobResult media_job(const system::SystemPrograms& programs, config::MediaCommand command);
JobResult vpn_job(const system::SystemPrograms& programs, const std::optional<std::string>& command);
JobResult gitlab_job(const system::SystemPrograms& programs, const config::Gitlab& gitlab,
                     const config::action::Gitlab& action);

// The pipeline's `web_url` when it is a text beginning "http://" or
// "https://"; anything else (no object, no text, a file path, an option, another
// scheme) gives none.
std::optional<std::string> pipeline_address(const nlohmann::json& pipeline);

// `open` after the pipeline was fetched: opens its address with the opener.
JobResult gitlab_open_result(const system::SystemPrograms& programs, const std::string& project,
                             const Result<nlohmann::json>& pipeline);

}  // namespace vestrel::engine
