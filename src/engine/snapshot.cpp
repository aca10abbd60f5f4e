/*
 * Gathers the state of devices, connections and live values into the shared state, and turns the
 * engine's state into one face per display key. A refresh begins with update_snapshot, whose
 * returned audio status feeds pick_key_face for each key, so faces and shared state come from the
 * same reading. The shared state is written, and its listeners notified, only when a compared
 * field differs. The caller keeps the sent faces between refreshes, and an empty slot there forces
 * that key to be drawn again.
 */
#include "engine/snapshot.hpp"

#include "config/bindings.hpp"
#include "core/runtime.hpp"
#include "engine/saver.hpp"
#include "render/faces.hpp"
#include "render/renderer.hpp"

#include <fmt/format.h>

namespace vestrel::engine {

// Integer division numbers the half periods: 500 ms / 400 is 1, odd, so off; 1000 ms / 400 is 2,
// even, so on. The phase depends on the wall time alone, so no blink state has to be kept between
// calls.
bool blink_phase_at(WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    if (ms < 0) return true;
    return (ms / kBlinkHalfPeriod.count()) % 2 == 0;
}

void prune_expired_overlays(std::map<uint8_t, KeyOverlay>& overlays, SteadyTime now) {
    std::erase_if(overlays, [&](const auto& entry) { return entry.second.deadline <= now; });
}

std::vector<std::pair<std::string, live::MqttStatus>> collect_mqtt_status(
    const std::vector<config::MqttServer>& servers, const live::MqttConnections& connections) {
    std::vector<std::pair<std::string, live::MqttStatus>> out;
    for (const auto& server : servers) {
        // A server without a status leaves no entry, so the result can be shorter than the server
        // list and its positions do not match.
        if (auto status = live::mqtt_status_of(connections, server)) out.push_back(std::move(*status));
    }
    return out;
}

namespace {

// Step 4 of the snapshot: the page follows the front application.
void follow_front_app(Engine& e) {
    std::optional<std::string> app = e.env.live_access->front_app(e.live);
    if (!app) {
        // Forgetting the last application makes its return count as a change, so its page is
        // chosen again.
        e.last_front_app.reset();
        return;
    }
    // Only a change of the front application moves the page. A page chosen by other means
    // therefore stays while the same application remains in front.
    if (e.last_front_app == app) return;
    e.last_front_app = app;
    std::optional<size_t> target = config::page_for_app(e.config, *app);
    // Page 0 is not in config.pages; page n is pages[n - 1], so page 2 reads pages[1]. An
    // application without a page of its own leads back to page 0 only from a page that is tied to
    // applications; other pages stay.
    if (!target && e.page >= 1 && e.page <= e.config.pages.size() && !e.config.pages[e.page - 1].apps.empty()) {
        target = 0;
    }
    if (!target || *target == e.page) return;
    switch_page(e, *target);
    log_line(e, kInfo, fmt::format("{} ist vorn → Seite „{}“", *app, page_title(e.config, *target)));
}

// A device whose volume cannot be read gets no entry, which keeps it distinct from a volume of 0.
std::map<audio::DeviceId, uint8_t> output_volumes(audio::AudioBackend& backend,
                                                  const std::vector<audio::AudioDevice>& outputs) {
    std::map<audio::DeviceId, uint8_t> volumes;
    for (const auto& d : outputs) {
        if (auto v = backend.output_volume(d.id)) volumes[d.id] = audio::volume_percent(*v);
    }
    return volumes;
}

}  // namespace

audio::AudioStatus update_snapshot(Engine& e) {
    prune_expired_overlays(e.overlays, now(e));
    std::map<uint8_t, render::KeyFace> overlay_faces;
    for (const auto& [key, overlay] : e.overlays) overlay_faces.emplace(key, overlay.face);
    auto mqtt = collect_mqtt_status(e.config.mqtt.servers, e.mqtt_connections);
    // This may switch the page, so it must come before e.page is compared and published below.
    follow_front_app(e);

    LiveAccess& live = *e.env.live_access;
    audio::AudioStatus status = audio::audio_status(*e.env.audio, e.soft_mute);
    status.live_values = live.collect_live_values(e.live);
    e.blink = false;
    for (const auto& [source, value] : status.live_values) {
        if (value.blink) e.blink = true;
    }
    // Without a blinking value the phase stays false. Otherwise the status would differ at every
    // half period and notify listeners for nothing.
    status.blink_phase = e.blink && blink_phase_at(e.env.clocks->wall());

    auto ha_status = live.ha_connection_status(e.live);
    auto gitlab_status = live.gitlab_account_status(e.live);
    auto entities = live.ha_entity_list(e.live);
    auto obs_status = live.obs_status(e.live.obs);
    auto obs_state = live.obs_snapshot(e.live.obs);
    auto outputs = e.env.audio->list_output_devices();
    auto inputs = e.env.audio->list_input_devices();
    auto volumes = output_volumes(*e.env.audio, outputs);
    auto default_output = e.env.audio->default_output_device();
    auto default_input = e.env.audio->default_input_device();

    // Everything is collected beforehand, so the callback only compares and stores, with no
    // backend calls inside it.
    const bool changed = e.shared.with_state([&](SharedState& s) {
        const bool same = s.audio_status == status && s.output_devices == outputs && s.input_devices == inputs &&
                          s.mqtt_statuses == mqtt && s.output_volumes == volumes &&
                          s.default_output == default_output && s.default_input == default_input &&
                          s.overlay_faces == overlay_faces && s.page == e.page && s.ha_status == ha_status &&
                          s.gitlab_status == gitlab_status && s.obs_status == obs_status &&
                          s.obs_state == obs_state && s.saver_state == e.saver_state &&
                          s.brightness == e.brightness && s.ha_entities == entities;
        // The locals are moved from only after this return. A new field must be added both to the
        // comparison and to the assignments, or its changes go unpublished.
        if (same) return false;
        // Copied, not moved, because the status is also the return value.
        s.audio_status = status;
        s.output_devices = std::move(outputs);
        s.input_devices = std::move(inputs);
        s.mqtt_statuses = std::move(mqtt);
        s.output_volumes = std::move(volumes);
        s.default_output = default_output;
        s.default_input = default_input;
        s.overlay_faces = std::move(overlay_faces);
        s.page = e.page;
        s.ha_status = std::move(ha_status);
        s.gitlab_status = std::move(gitlab_status);
        s.obs_status = std::move(obs_status);
        s.obs_state = std::move(obs_state);
        s.saver_state = e.saver_state;
        s.brightness = e.brightness;
        s.ha_entities = std::move(entities);
        return true;
    });
    if (changed) e.shared.notify_change();
    return status;
}

// The first matching case wins: saver, display test, overlay, then the configured key. The key k
// must be below kDisplayKeyCount, since it indexes the test colours unchecked.
render::KeyFace pick_key_face(const Engine& e, const audio::AudioStatus& status, uint8_t k) {
    if (!displays_on(e.saver_state)) {
        render::KeyFace blank;
        blank.bg = {0x00, 0x00, 0x00};
        blank.fg = {0xFF, 0xFF, 0xFF};
        return blank;
    }
    if (e.display_test_until) {
        render::KeyFace test;
        test.label = std::to_string(k + 1);
        test.bg = kDisplayTestColours[k];
        test.fg = {0xFF, 0xFF, 0xFF};
        return test;
    }
    if (const auto it = e.overlays.find(k); it != e.overlays.end()) return it->second.face;
    std::optional<config::KeyConfig> key;
    if (const config::KeyConfig* own = config::page_key(e.config, e.page, k)) key = *own;
    std::optional<live::LiveSource> source;
    if (key) source = live::live_source_for(*key);
    return render::live_value_face(key, e.config, status, source);
}

Status refresh_key_images(deck::Deck& deck, Engine& e, SentFaces& sent) {
    DeckImageSink sink(deck);
    return refresh_key_images(sink, e, sent);
}

Status refresh_key_images(KeyImageSink& sink, Engine& e, SentFaces& sent) {
    const audio::AudioStatus status = update_snapshot(e);
    // Cleared before any face is picked, so an expired test is already gone from this refresh.
    if (e.display_test_until && *e.display_test_until <= now(e)) e.display_test_until.reset();
    bool queued = false;
    // Drawing, converting and sending block the worker: the runtime's other
    // work goes on meanwhile.
    std::optional<BlockingSection> blocking;
    for (uint8_t k = 0; k < kDisplayKeyCount; ++k) {
        render::KeyFace face = pick_key_face(e, status, k);
        // An empty slot equals no face, so that key is always drawn.
        if (sent[k] == face) continue;
        // Opened at the first face that differs and held through the flush; a refresh with nothing
        // to draw never enters it.
        if (!blocking) blocking.emplace(e.runtime);
        VCHECK(sink.set_key_image(k, render::to_codec_image(render::render_key_image(face, *e.label_font))));
        // Recorded only after the sink has taken the image, so a key that failed still differs at
        // the next refresh.
        sent[k] = std::move(face);
        queued = true;
    }
    if (queued) return sink.flush_images();
    return {};
}

}  // namespace vestrel::engine
