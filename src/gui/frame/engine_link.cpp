#include "gui/frame/engine_link.hpp"

#include "config/store.hpp"
#include "render/picture_cache.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace vestrel::gui {

namespace {

struct ThreadStart {
    std::string name;
    std::unique_ptr<detail::ThreadTask> task;
};

void* run_thread(void* arg) {
    std::unique_ptr<ThreadStart> t(static_cast<ThreadStart*>(arg));
    std::string shown = t->name.substr(0, 15);
#if defined(__APPLE__)
    pthread_setname_np(shown.c_str());
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), shown.c_str());
#endif
    t->task->run();
    return nullptr;
}

}  // namespace

Status detail::start_detached_thread(const std::string& name, std::unique_ptr<ThreadTask> task) {
    auto t = std::make_unique<ThreadStart>(ThreadStart{name, std::move(task)});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_thread, t.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail(config::system_error_text(rc));
    t.release();
    return {};
}

void send_gui_command(const EngineLink& link, engine::GuiCommand command) { link.commands.send(std::move(command)); }

void stop_engine_and_wait(EngineLink& link) {
    // A picture being decoded for a key ends at once: the engine hears of
    // the quit only between two keys.
    render::shared_picture_cache().stop_decoding();
    send_gui_command(link, engine::command::Quit{});
    std::lock_guard lock(link.ended_mutex);
    (void)link.engine_ended.receive_for(link.quit_wait);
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
