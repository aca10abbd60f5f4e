#include "gui/frame/engine_link.hpp"

#include "config/store.hpp"
#include "core/thread.hpp"
#include "render/picture_cache.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <utility>
#include <vector>

namespace vestrel::gui {

namespace {

// The threads of start_engine_thread that nobody joined yet, and whether
// each one's body has returned. Never destroyed: a thread left running may
// still mark itself while the process ends.
struct StartedThreads {
    struct Started {
        uint64_t serial = 0;
        Thread thread;
        bool returned = false;
    };
    std::mutex mutex;
    std::condition_variable body_returned;
    uint64_t next_serial = 0;
    std::vector<Started> threads;
};

StartedThreads& started_threads() {
    static StartedThreads* started = new StartedThreads;
    return *started;
}

bool all_returned(const StartedThreads& started) {
    return std::all_of(started.threads.begin(), started.threads.end(), [](const auto& t) { return t.returned; });
}

}  // namespace

Status detail::start_engine_thread(const std::string& name, std::unique_ptr<ThreadTask> task) {
    StartedThreads& started = started_threads();
    // Listed before the thread can look for itself.
    std::lock_guard lock(started.mutex);
    const uint64_t serial = started.next_serial++;
    auto body = [name, serial, task = std::shared_ptr<ThreadTask>(std::move(task))]() mutable {
        set_current_thread_name(name);
        task->run();
        task.reset();  // what the body owned goes before the thread counts as done
        StartedThreads& started = started_threads();
        {
            std::lock_guard lock(started.mutex);
            for (auto& t : started.threads) {
                if (t.serial == serial) t.returned = true;
            }
        }
        started.body_returned.notify_all();
    };
    VTRY(Thread thread, Thread::start(std::move(body)));
    started.threads.push_back(StartedThreads::Started{serial, std::move(thread), false});
    return {};
}

void join_ended_engine_threads(std::chrono::milliseconds limit) {
    StartedThreads& started = started_threads();
    std::vector<Thread> returned;
    {
        std::unique_lock lock(started.mutex);
        started.body_returned.wait_for(lock, limit, [&] { return all_returned(started); });
        auto busy = std::stable_partition(started.threads.begin(), started.threads.end(),
                                          [](const auto& t) { return !t.returned; });
        for (auto it = busy; it != started.threads.end(); ++it) returned.push_back(std::move(it->thread));
        started.threads.erase(busy, started.threads.end());
    }
    for (Thread& t : returned) t.join();
}

size_t engine_threads_not_joined() {
    StartedThreads& started = started_threads();
    std::lock_guard lock(started.mutex);
    return started.threads.size();
}

void send_gui_command(const EngineLink& link, engine::GuiCommand command) { link.commands.send(std::move(command)); }

void stop_engine_and_wait(EngineLink& link) {
    // A picture being decoded for a key ends at once: the engine hears of
    // the quit only between two keys.
    render::shared_picture_cache().stop_decoding();
    send_gui_command(link, engine::command::Quit{});
    std::lock_guard lock(link.ended_mutex);
    const bool reported = link.engine_ended.receive_for(link.quit_wait).has_value();
    // An engine thread that reported (or dropped its report) is at its end:
    // it is joined, so that nothing of it still runs when the process ends.
    if (reported || link.engine_ended.is_ended()) join_ended_engine_threads(link.quit_wait);
}

void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void quit_from_menu(EngineLink& link, const std::function<void(int)>& exit_process) {
    stop_engine_and_wait(link);
    if (exit_process) exit_process(0);
    else end_process(0);
}

}  // namespace vestrel::gui
