/*
 * Works out how bright the displays are and which temporary faces cover the keys. saver_brightness
 * derives the saver state from the screen lock and the time since last_input; saver_idle_deadline
 * predicts when idle time alone changes that result, so the conditions of the two must agree.
 * show_overlay and switch_page both fill e.overlays, giving each face a deadline.
 */
#include "engine/saver.hpp"

#include "engine/snapshot.hpp"

#include <fmt/format.h>

namespace vestrel::engine {

namespace {

constexpr config::Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr config::Rgb kAnnouncementName{0x0A, 0x84, 0xFF};
constexpr config::Rgb kAnnouncementRest{0x1C, 0x1C, 0x1E};
constexpr size_t kNameKey = 1;
constexpr size_t kNumberKey = 4;

const char* saver_message(SaverState s) {
    switch (s) {
        case SaverState::On: return "Displays wieder an.";
        case SaverState::Dimmed: return "Keine Eingabe – Displays gedimmt.";
        case SaverState::Off: return "Keine Eingabe – Displays aus.";
        case SaverState::LockedOff: return "Mac gesperrt – Displays aus.";
    }
    return "";
}

render::KeyFace announcement_face(std::string label, config::Rgb bg) {
    render::KeyFace face;
    face.label = std::move(label);
    face.bg = bg;
    face.fg = kWhite;
    return face;
}

}  // namespace

uint8_t saver_brightness(Engine& e, SteadyTime now) {
    const bool locked = e.env.live_access->screen_is_locked(e.live);
    // Rounded down to whole seconds, and zero when last_input is not in the past, so the unsigned
    // comparison below gets no negative value.
    const int64_t idle =
        now > e.last_input ? std::chrono::duration_cast<std::chrono::seconds>(now - e.last_input).count() : 0;
    const config::Saver& saver = e.config.saver;
    SaverState state = SaverState::On;
    uint8_t brightness = e.brightness;
    // Tested first, so a locked screen wins over the idle settings, even with after_minutes at 0.
    if (locked && saver.off_when_locked) {
        state = SaverState::LockedOff;
        brightness = 0;
    } else if (saver.after_minutes == 0 ||
               static_cast<uint64_t>(idle) < static_cast<uint64_t>(saver.after_minutes) * 60) {
        // On
    } else if (saver.mode == config::SaverMode::Off) {
        state = SaverState::Off;
        brightness = 0;
    } else if (e.brightness > saver.dim_to) {
        // Brightness 80 with dim_to 20 gives 20; brightness 15 is already below that, so the saver
        // stays On at 15.
        state = SaverState::Dimmed;
        brightness = saver.dim_to;
    }
    if (state != e.saver_state) {
        e.saver_state = state;
        log_text(e, kInfo, saver_message(state));
    }
    return brightness;
}

std::optional<SteadyTime> saver_idle_deadline(const Engine& e) {
    const config::Saver& saver = e.config.saver;
    if (e.saver_state != SaverState::On || saver.after_minutes == 0) return std::nullopt;
    if (saver.mode == config::SaverMode::Dim && e.brightness <= saver.dim_to) return std::nullopt;
    // Five minutes give 300 s, the same limit at which saver_brightness stops answering On.
    const auto idle = std::chrono::seconds(static_cast<int64_t>(saver.after_minutes) * 60);
    // Compared in seconds: a large setting in the clock's unit would overflow.
    if (idle >= std::chrono::duration_cast<std::chrono::seconds>(SteadyTime::max() - e.last_input)) {
        return std::nullopt;
    }
    return e.last_input + std::chrono::duration_cast<SteadyTime::duration>(idle);
}

void show_overlay(Engine& e, std::optional<ControlId> control, render::KeyFace face, milliseconds duration) {
    if (!control || control->kind != ControlKind::Key || control->index >= kDisplayKeyCount) return;
    // A new face replaces the one on this key together with its deadline.
    e.overlays[control->index] = KeyOverlay{std::move(face), now(e) + duration};
    update_snapshot(e);
}

std::string page_title(const config::Config& config, size_t page) {
    // Page 0 has no entry in config.pages, so page 1 is at index 0; a number past the end also
    // reads "Start".
    if (page == 0 || page > config.pages.size()) return "Start";
    return config.pages[page - 1].name;
}

void switch_page(Engine& e, size_t page) {
    e.page = page;
    // Done before the early return, so old overlays go even when no announcement follows.
    e.overlays.clear();
    if (!e.config.announce_pages || e.config.pages.empty()) return;
    const SteadyTime deadline = now(e) + kPageAnnouncement;
    for (uint8_t k = 0; k < kDisplayKeyCount; ++k) {
        render::KeyFace face;
        if (k == kNameKey) {
            face = announcement_face(page_title(e.config, page), kAnnouncementName);
        } else if (k == kNumberKey) {
            // With three configured pages, page 2 reads "3 / 4", because the start page counts as
            // well.
            face = announcement_face(fmt::format("{} / {}", page + 1, e.config.pages.size() + 1), kAnnouncementRest);
        } else {
            face = announcement_face("", kAnnouncementRest);
        }
        e.overlays[k] = KeyOverlay{std::move(face), deadline};
    }
}

}  // namespace vestrel::engine
