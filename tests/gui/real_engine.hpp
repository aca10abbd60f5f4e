// The engine as the program builds it, for the tests of the real window:
// the simulated HID layer in place of hidapi and the in-memory audio model;
// it runs on a runtime of the test and saves the real configuration file.
#pragma once

#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"
#include "core/runtime.hpp"
#include "engine/engine.hpp"
#include "engine/task.hpp"
#include "gui/frame/engine_link.hpp"
#include "sim_device.hpp"

#include <memory>
#include <vector>

namespace vestrel::gui::test {

struct RealEngine {
    std::shared_ptr<sim::SimBackend> sim = sim::SimBackend::create();
    std::shared_ptr<Runtime> runtime;

    EngineStarter starter() {
        return [this](EngineThreadStart start) -> Status {
            engine::EngineEnv env = engine::default_engine_env();
            env.hid = sim;
            env.audio = std::make_shared<audio::CoreAudioBackend>(std::make_shared<audio::InMemoryAudioHardware>());
            env.print = [](uint8_t, std::string_view) {};
            VTRY(engine::Engine e, engine::engine_new(start.config_path, std::move(start.config),
                                                      std::move(start.config_file), start.shared, std::move(env)));
            VTRY(runtime, build_runtime());
            auto ended = std::make_shared<EndedSender>(std::move(start.ended));
            engine::spawn_engine(*runtime, std::move(e), std::move(start.commands),
                                 [ended](Status) { ended->send(EngineEnded{}); });
            return {};
        };
    }

    // The keys (0-based) whose pictures reached the device, in order.
    std::vector<int> key_images() const {
        std::vector<int> keys;
        for (const auto& e : sim->wire(1024).events) {
            if (e.kind == sim::WireEvent::Kind::KeyImage) keys.push_back(int(e.key_byte) - 1);
        }
        return keys;
    }
};

}  // namespace vestrel::gui::test
