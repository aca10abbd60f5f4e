#include "app/headless.hpp"

#include "app/example_config.hpp"
#include "app/print.hpp"
#include "app/signals.hpp"
#include "config/store.hpp"
#include "core/runtime.hpp"
#include "core/thread.hpp"
#include "engine/task.hpp"
#include "render/picture_cache.hpp"

#include <csignal>

namespace vestrel::app {

Status ensure_config_exists(const std::filesystem::path& config_path, std::FILE* out) {
    VTRY(const bool missing, config_file_missing(config_path));
    if (!missing) return {};
    VCHECK(write_example_config(config_path, /*exclusive=*/true));
    say(out, "Noch keine Config vorhanden – Beispiel angelegt: {}\n", config::display_path(config_path));
    return {};
}

Status cmd_run(const HeadlessEnv& env, const std::filesystem::path& config_path) {
    // SIGINT and SIGTERM are ours from here to the end of the command; a
    // signal before the engine runs makes it stop right at its start.
    // SIGUSR1 stays with the handler of prepare_process, which drops it.
    ShutdownSignal shutdown(*env.runtime);

    VCHECK(ensure_config_exists(config_path, env.out));
    engine::ConfigFileSeen seen;
    VTRY(config::Config cfg, engine::load_start_config(config_path, seen));
    engine::EngineShared shared = engine::engine_shared_new(cfg.brightness);
    engine::EngineEnv engine_env = engine::default_engine_env();
    engine_env.hid = env.hid;
    engine_env.audio = env.audio();
    VTRY(engine::Engine engine, engine::engine_new(config_path, std::move(cfg), std::move(seen), std::move(shared),
                                                   std::move(engine_env)));

    auto [commands_tx, commands_rx] = make_channel<engine::GuiCommand>();
    // A picture being decoded for a key ends at once: the engine hears of
    // the quit only between two keys.
    shutdown.on_arrival([tx = std::move(commands_tx)] {
        render::shared_picture_cache().stop_decoding();
        tx.send(engine::command::Quit{});
    });
    return engine::engine_run(*env.runtime, std::move(engine), std::move(commands_rx));
}

void engine_thread_main(EngineThreadStart start) {
    Sender<EngineThreadEnded> end_report = std::move(start.end_report);
    {
        EngineThreadStart taken = std::move(start);
        auto runtime = build_runtime();
        if (!runtime) {
            say(stderr, "Fehler: {:#}\n", runtime.error());
        } else {
            // The window mode lasts until the process ends: SIGUSR1 stays
            // registered beyond the listener, so a second start right at the
            // end never finds it with its default action (which would end
            // this process).
            keep_signal_registered(SIGUSR1);
            auto listener =
                SignalListener::start(**runtime, {SIGUSR1}, [bring = taken.bring_to_front](int) { bring(); });
            Status ran = engine::engine_run(**runtime, std::move(taken.engine), std::move(taken.commands));
            if (!ran) say(stderr, "Fehler: {:#}\n", ran.error());
            (*runtime)->shutdown();
        }
    }
    end_report.send(EngineThreadEnded{});
}

Status spawn_engine_thread(EngineThreadStart start) {
    auto shared = std::make_shared<EngineThreadStart>(std::move(start));
    return gui::start_engine_thread("vestrel-engine", [shared] { engine_thread_main(std::move(*shared)); });
}

gui::EngineStarter window_engine_starter(std::shared_ptr<sorvalix::hid::HidBackend> hid,
                                         std::function<std::unique_ptr<audio::AudioBackend>()> audio) {
    return [hid = std::move(hid), audio = std::move(audio)](gui::EngineThreadStart start) -> Status {
        engine::EngineEnv env = engine::default_engine_env();
        env.hid = hid;
        env.audio = audio();
        VTRY(engine::Engine engine,
             engine::engine_new(std::move(start.config_path), std::move(start.config), std::move(start.config_file),
                                std::move(start.shared), std::move(env)));
        return spawn_engine_thread(EngineThreadStart{std::move(start.ended), std::move(engine),
                                                     std::move(start.bring_to_front), std::move(start.commands)});
    };
}

}  // namespace vestrel::app
