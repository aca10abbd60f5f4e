// What the display keys show besides their normal faces: the display saver
// (idle time and screen lock → SaverState and brightness), overlays (a face on
// one key until a deadline) and page switching with its announcement.
#pragma once

#include "engine/engine.hpp"

namespace vestrel::engine {

// How long overlays stay.
inline constexpr milliseconds kResultOverlay{2500};
inline constexpr milliseconds kHttpPendingOverlay{12'000};
inline constexpr milliseconds kVpnPendingOverlay{20'000};
inline constexpr milliseconds kPageAnnouncement{1200};

// The brightness to apply now; moves saver_state and logs a change.
uint8_t saver_brightness(Engine& engine, SteadyTime now);

// The instant at which the idle time alone will move the saver away from
// On (dimmed or off); none when it will not: the saver is not On, never
// acts, has nothing to dim, or the moment lies beyond the clock's range.
// Other changes (input, the screen lock, a new configuration or brightness)
// reach the engine as inputs, events and commands.
std::optional<SteadyTime> saver_idle_deadline(const Engine& engine);

// Shows the face on the control's display key until now + duration and
// publishes the snapshot; other controls and none drop the face.
void show_overlay(Engine& engine, std::optional<ControlId> control, render::KeyFace face, milliseconds duration);

// Makes the page current, removes every overlay and, when pages are
// announced and exist, puts the announcement on the six keys. Publishes
// nothing.
void switch_page(Engine& engine, size_t page);

// "Start" for page 0, else the page's name.
std::string page_title(const config::Config& config, size_t page);

}  // namespace vestrel::engine
