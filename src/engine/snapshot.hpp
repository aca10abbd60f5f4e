// Keeping the outside world in step with the engine: update_snapshot
// gathers what the window shows and the key faces need (overlays pruned, the
// page that follows the front application, audio status with live values
// and blink phase, device lists, service statuses) and publishes it when
// something changed; refresh_key_images draws and sends only the faces that
// differ from the ones last sent, then one flush.
#pragma once

#include "deck/deck.hpp"
#include "engine/engine.hpp"

#include <array>

namespace vestrel::engine {

inline constexpr uint8_t kDisplayKeyCount = 6;

// The face last sent to each display key; none means unknown.
using SentFaces = std::array<std::optional<render::KeyFace>, kDisplayKeyCount>;

// Colours of the display test, by key.
inline constexpr std::array<config::Rgb, kDisplayKeyCount> kDisplayTestColours = {{
    {0xFF, 0x45, 0x3A}, {0xFF, 0x9F, 0x0A}, {0xFF, 0xD6, 0x0A},
    {0x30, 0xD1, 0x58}, {0x0A, 0x84, 0xFF}, {0xBF, 0x5A, 0xF2},
}};

// Half a period of blinking live values.
inline constexpr milliseconds kBlinkHalfPeriod{400};

// The blink phase at a wall-clock time: on while whole milliseconds since the
// epoch / 400 is even (and before the epoch).
bool blink_phase_at(WallTime t);

// Removes every overlay whose deadline is not later than now.
void prune_expired_overlays(std::map<uint8_t, KeyOverlay>& overlays, SteadyTime now);

// Each configured server with a connection, in configured order.
std::vector<std::pair<std::string, live::MqttStatus>> collect_mqtt_status(
    const std::vector<config::MqttServer>& servers, const live::MqttConnections& connections);

// Refreshes the engine's view and SharedState; gives the audio status with
// live values and blink phase.
audio::AudioStatus update_snapshot(Engine& engine);

// The face display key k shows now (saver off: black; display test; overlay;
// else its live face).
render::KeyFace pick_key_face(const Engine& engine, const audio::AudioStatus& status, uint8_t key);

// Where key images go: a connected controller (DeckImageSink) or a test's
// stand-in.
class KeyImageSink {
public:
    virtual ~KeyImageSink() = default;
    // Converts and queues the image of display key 0-5.
    virtual Status set_key_image(uint8_t key, sorvalix::images::Image rgb) = 0;
    // Sends everything queued.
    virtual Status flush_images() = 0;
};

class DeckImageSink final : public KeyImageSink {
public:
    explicit DeckImageSink(deck::Deck& deck) : deck_(deck) {}
    Status set_key_image(uint8_t key, sorvalix::images::Image rgb) override {
        return deck::set_key_image(deck_, key, std::move(rgb));
    }
    Status flush_images() override { return deck::flush_images(deck_); }

private:
    deck::Deck& deck_;
};

// Draws and queues every face that differs from the one last sent, then
// flushes once when anything was queued. The first device error ends it;
// the failed key and the ones after it keep their old slots.
Status refresh_key_images(KeyImageSink& sink, Engine& engine, SentFaces& sent);
Status refresh_key_images(deck::Deck& deck, Engine& engine, SentFaces& sent);

}  // namespace vestrel::engine
