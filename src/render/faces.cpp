/*
 * Builds key faces as plain values from a key's binding, the audio status and the live values,
 * without drawing anything or keeping state between calls. A key without a binding or without
 * `show` is settled first; otherwise the kind of `show` picks a builder for device, volume,
 * microphone or live value. The builders share the key's resolved colours and end in one helper
 * that fills the face. Result faces after an action take a separate, shorter path that depends on
 * no binding.
 */
#include "render/faces.hpp"

#include "config/bindings.hpp"
#include "config/store.hpp"
#include "core/unicode.hpp"
#include "icons/symbols.hpp"
#include "vocab/live_source.hpp"

#include <fmt/format.h>

namespace vestrel::render {
namespace {

using config::Rgb;

// What the key itself sets.
struct Own {
    Rgb fg;
    Rgb bg;
    std::optional<std::string> symbol;  // set and not blank; kept untrimmed
};

Own own_look(const config::KeyConfig& key) {
    Own own;
    own.fg = key.fg.value_or(colours::kDefaultForeground);
    own.bg = key.bg.value_or(colours::kDefaultBackground);
    // A symbol of nothing but white space counts as unset, so the service face can still fall back
    // to the live value's symbol.
    if (key.symbol && !unicode::trim(*key.symbol).empty()) own.symbol = *key.symbol;
    return own;
}

// Leaves `icon` unset; a caller that wants a picture file adds it to the returned face.
KeyFace plain(Rgb fg, Rgb bg, std::string label, std::optional<std::string> symbol,
              std::optional<float> level = std::nullopt) {
    KeyFace face;
    face.label = std::move(label);
    face.symbol = std::move(symbol);
    face.level = level;
    face.bg = bg;
    face.fg = fg;
    return face;
}

// Output or input: the device's name, dressed by the first entry that matches it.
KeyFace device_face(const Own& own, const std::optional<std::string>& device,
                    const std::vector<config::OutputConfig>& entries, std::string_view (*default_symbol)(std::string_view),
                    const char* missing_label, const char* missing_symbol) {
    // Without a device the background is grey even if the key sets its own `bg`.
    if (!device) return plain(own.fg, colours::kNothingYet, missing_label, missing_symbol);
    const std::string& name = *device;
    for (const config::OutputConfig& entry : entries) {
        // The first match wins, so a specific entry must stand before a broader one in the config.
        // The entry's text is looked for within the device name, not the other way round.
        if (!config::contains_ignore_case(name, entry.match)) continue;
        // Each part falls back on its own: colour to the key's background, label to the full
        // device name, symbol to the default for that name. The key's own label and symbol play no
        // part here.
        return plain(own.fg, entry.color.value_or(own.bg), entry.label.value_or(name),
                     entry.symbol ? *entry.symbol : std::string(default_symbol(name)));
    }
    return plain(own.fg, own.bg, name, std::string(default_symbol(name)));
}

KeyFace volume_face(const Own& own, const audio::AudioStatus& status) {
    // Mute is tested before the volume, so a muted output shows an empty bar even when its volume
    // is unknown.
    if (status.output_muted) return plain(own.fg, colours::kMutedOrFailed, "Stumm", "speaker-x", 0.0f);
    if (!status.volume_known) return plain(own.fg, own.bg, "–", "speaker-none");
    const unsigned v = status.volume;
    // 0 gives no waves, 1 to 33 low, 34 and up high. A volume of 45 thus shows "45%" with
    // "speaker-high" and a level of 0.45.
    const char* symbol = v == 0 ? "speaker-none" : v <= 33 ? "speaker-low" : "speaker-high";
    return plain(own.fg, own.bg, fmt::format("{}%", v), symbol, static_cast<float>(v) / 100.0f);
}

KeyFace mic_face(const Own& own, audio::MicState mic) {
    switch (mic) {
        case audio::MicState::Live: return plain(own.fg, own.bg, "Mikro an", "microphone");
        case audio::MicState::Muted: return plain(own.fg, colours::kMutedOrFailed, "Stumm", "microphone-slash");
        case audio::MicState::None: break;
    }
    return plain(own.fg, colours::kNothingYet, "Kein Mikro", "microphone-slash");
}

KeyFace service_face(const config::KeyConfig& key, const Own& own, const audio::AudioStatus& status,
                     const std::optional<live::LiveSource>& source) {
    // Points into the status map rather than copying, so it is valid only while `status` is
    // unchanged.
    const live::LiveValue* value = nullptr;
    if (source) {
        const auto it = status.live_values.find(*source);
        if (it != status.live_values.end()) value = &it->second;
    }
    // A key with no source and a source with no value yet look the same: grey, with the key's own
    // label and symbol if set.
    if (!value) {
        return plain(own.fg, colours::kNothingYet, key.label.value_or("…"),
                     own.symbol ? own.symbol : std::optional<std::string>("gear"));
    }
    // The key's label and symbol win over those of the live value. The raw `key.bg` is passed, not
    // `own.bg`: the latter already holds a default, so tone 0 could never reach its orange.
    KeyFace face = plain(own.fg, tone_background(value->tone, key.bg), key.label.value_or(value->text),
                         own.symbol ? own.symbol : std::optional<std::string>(value->symbol));
    // Blinking swaps the colours only in the half of the cycle where `blink_phase` is set; label
    // and symbol stay as they are.
    if (value->blink && status.blink_phase) {
        face.bg = colours::kBlinkBackground;
        face.fg = colours::kBlinkForeground;
    }
    return face;
}

}  // namespace

// Only tone 0 looks at the key's own background; tones 1 to 4 have fixed colours, and any higher
// number gives grey.
Rgb tone_background(uint8_t tone, const std::optional<Rgb>& key_bg) {
    switch (tone) {
        case 0: return key_bg.value_or(colours::kToneZero);
        case 1: return colours::kDefaultBackground;
        case 2: return colours::kSuccess;
        case 3: return colours::kMutedOrFailed;
        case 4: return colours::kToneBlue;
        default: return colours::kNothingYet;
    }
}

KeyFace live_value_face(const std::optional<config::KeyConfig>& key, const config::Config& config,
                        const audio::AudioStatus& status, const std::optional<live::LiveSource>& source) {
    if (!key) return plain(colours::kDefaultForeground, colours::kUnbound, "", std::nullopt);
    const Own own = own_look(*key);
    if (!key->show) {
        KeyFace face = plain(own.fg, own.bg, key->label.value_or(""), own.symbol);
        if (key->icon) face.icon = config::resolve_config_path(config, *key->icon);
        return face;
    }
    switch (*key->show) {
        case config::Show::Output:
            return device_face(own, status.output, config.audio.outputs, icons::output_symbol_for, "Kein Ton",
                               "speaker-slash");
        case config::Show::Input:
            return device_face(own, status.input, config.audio.inputs, icons::input_symbol_for, "Kein Mikro",
                               "microphone-slash");
        case config::Show::Volume: return volume_face(own, status);
        case config::Show::Mic: return mic_face(own, status.mic);
        // These kinds all take their content from the live values. They are listed instead of
        // covered by a default, so a compiler's switch warning can point out a new kind that has
        // no face.
        case config::Show::Ha:
        case config::Show::Gitlab:
        case config::Show::Status:
        case config::Show::Vpn:
        case config::Show::Media:
        case config::Show::Obs: break;
    }
    return service_face(*key, own, status, source);
}

KeyFace live_value_face(const std::optional<config::KeyConfig>& key, const config::Config& config,
                        const audio::AudioStatus& status) {
    return live_value_face(key, config, status, key ? live::live_source_for(*key) : std::nullopt);
}

KeyFace status_face(uint8_t kind, std::string_view text) {
    switch (kind) {
        case kStatusFailure: return plain(colours::kDefaultForeground, colours::kMutedOrFailed, std::string(text), "x-circle");
        case kStatusPending:
            return plain(colours::kDefaultForeground, colours::kNothingYet, std::string(text), "hourglass-medium");
        // `kStatusSuccess` has no case of its own and lands here together with unknown kinds.
        default: return plain(colours::kDefaultForeground, colours::kSuccess, std::string(text), "check-circle");
    }
}

}  // namespace vestrel::render
