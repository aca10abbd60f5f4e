/*
 * Builds the starting state and the handle through which the engine and the window share it; the
 * two public constructors differ only in the notifier they pass.
 */
#include "engine/shared_state.hpp"

namespace vestrel::engine {

SharedState shared_state_new(uint8_t brightness) {
    SharedState s;
    s.ha_status = live::service_status::Off{};
    s.gitlab_status = live::service_status::Off{};
    s.obs_status = live::service_status::Off{};
    s.device = device_status::Searching{};
    s.saver_state = SaverState::On;
    s.brightness = brightness;
    // An empty list instead of a null pointer, so a reader can walk it before there are entities.
    s.ha_entities = std::make_shared<const std::vector<live::HaEntity>>();
    return s;
}

namespace {

EngineShared make_shared_handle(uint8_t brightness, std::function<void()> notify) {
    EngineShared h;
    h.mutex = std::make_shared<std::mutex>();
    h.state = std::make_shared<SharedState>(shared_state_new(brightness));
    // Held by shared_ptr, so copies of the handle call the same notifier.
    h.notify = std::make_shared<const std::function<void()>>(std::move(notify));
    return h;
}

}  // namespace

EngineShared engine_shared_new(uint8_t brightness) { return make_shared_handle(brightness, [] {}); }

EngineShared engine_shared_new_gui(uint8_t brightness, std::function<void()> repaint) {
    return make_shared_handle(brightness, std::move(repaint));
}

}  // namespace vestrel::engine
