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

#include <functional>
#include <memory>
#include <vector>

namespace vestrel::gui::test {

// The simulated layer with a call before each listing: without a controller
// the engine lists the devices right after each look at the file, so a test
// can act between two looks (the call runs on the engine's thread).
class ListingHook final : public sorvalix::hid::HidBackend {
public:
    ListingHook(std::shared_ptr<sorvalix::hid::HidBackend> inner, std::function<void()> before)
        : inner_(std::move(inner)), before_(std::move(before)) {}
    sorvalix::hid::HidResult<std::vector<sorvalix::hid::HidListEntry>> list_devices() override {
        before_();
        return inner_->list_devices();
    }
    sorvalix::hid::HidResult<std::vector<sorvalix::hid::HidDeviceInfo>> lookup(
        const sorvalix::hid::HidDeviceInfo& device) override {
        return inner_->lookup(device);
    }
    sorvalix::hid::HidResult<std::shared_ptr<sorvalix::hid::HidConnection>> open(
        const sorvalix::hid::HidDeviceInfo& device) override {
        return inner_->open(device);
    }

private:
    std::shared_ptr<sorvalix::hid::HidBackend> inner_;
    std::function<void()> before_;
};

struct RealEngine {
    std::shared_ptr<sim::SimBackend> sim = sim::SimBackend::create();
    std::shared_ptr<Runtime> runtime;
    // Called before each search for a controller, on the engine's thread.
    std::function<void()> before_search;

    EngineStarter starter() {
        return [this](EngineThreadStart start) -> Status {
            engine::EngineEnv env = engine::default_engine_env();
            env.hid = sim;
            if (before_search) env.hid = std::make_shared<ListingHook>(sim, before_search);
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
