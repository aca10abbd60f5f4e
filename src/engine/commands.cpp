#include "engine/commands.hpp"

#include "config/save.hpp"
#include "config/store.hpp"
#include "core/runtime.hpp"
#include "engine/dispatch.hpp"
#include "engine/saver.hpp"
#include "engine/snapshot.hpp"
#include "render/faces.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace vestrel::engine {

namespace c = command;

namespace {

// Publishes the file's load error for the window (none: the error is over).
void publish_config_error(Engine& e, std::optional<std::string> error) {
    e.config_error = error;
    e.shared.with_state([&](SharedState& s) {
        s.config_error = std::move(error);
        ++s.config_error_changes;
    });
    e.shared.notify_change();
}

// Publishes why the save of an ApplyConfig failed, as its answer.
void publish_save_error(Engine& e, std::optional<std::string> error) {
    e.shared.with_state([&](SharedState& s) {
        s.save_error = std::move(error);
        ++s.apply_configs_answered;
    });
    e.shared.notify_change();
}

// Publishes the answer to an ApplyConfig that was neither applied nor saved.
void publish_refused(Engine& e) {
    e.shared.with_state([](SharedState& s) { ++s.apply_configs_answered; });
    e.shared.notify_change();
}

// Takes the file's stamp as the one it had when only its change times moved.
void adopt_stamp_if_unchanged(Engine& e) {
    auto stamp = file_stamp(e.config_path);
    if (stamp && e.config_stamp && same_but_change_time(*stamp, *e.config_stamp)) e.config_stamp = std::move(stamp);
}

void apply_and_save(Engine& e, c::ApplyConfig& cmd) {
    if (!cmd.config) {
        publish_refused(e);
        return;
    }
    // The file has an error the window may not have seen when it sent this:
    // only the error frame's own button writes over it. The change is neither
    // applied nor saved; the window keeps it as unsaved.
    if (e.config_error && !cmd.overwrite_faulty_file) {
        log_text(e, kError, "Belegung aus dem Fenster nicht übernommen: die Config-Datei hat einen Fehler und wird "
                            "nicht überschrieben");
        publish_refused(e);
        return;
    }
    // A copy: the window keeps the configuration it sent.
    config::Config cfg = *cmd.config;
    cfg.config_dir = config::config_dir_of(e.config_path);
    apply_config(e, std::move(cfg));
    config::SaveOutcome outcome =
        config::save_config_with_copy(e.config, e.config_path, e.file_base, e.env.clocks->wall());
    auto& saved = outcome.saved;
    // The file changed since the engine last read it: its text is loaded at
    // the next look, as any outside change, and the window, holding its
    // change as unsaved, asks what to keep.
    if (outcome.changed_outside) e.config_stamp.reset();
    if (!saved) {
        log_line(e, kError, fmt::format("Belegung nicht gespeichert: {:#}", saved.error()));
        publish_save_error(e, fmt::format("{:#}", saved.error()));
        // A file the save put back has only new change times: nothing to
        // load, and a reload would take back the change the window still
        // holds as unsaved.
        if (outcome.put_back) adopt_stamp_if_unchanged(e);
        // The file still has its error: the window, which left its error
        // state to overwrite the file, shows it again.
        if (e.config_error) publish_config_error(e, e.config_error);
        return;
    }
    // The engine's own write is not loaded again; a file put in its place
    // meanwhile (an editor's save during the save's last steps) is.
    if (auto stamp = file_stamp(e.config_path); stamp && same_but_change_time(stamp->end, saved->written)) {
        e.config_stamp = std::move(stamp);
    }
    // The copy is named in full, also for a configuration path without a
    // folder.
    if (saved->copy) {
        std::error_code ec;
        if (auto full = std::filesystem::absolute(*saved->copy, ec); !ec) saved->copy = std::move(full);
    }
    e.file_base = config::FileBase{config::file_digest(saved->text), true};
    // The file holds the window's configuration now, whatever error it had.
    const bool was_faulty = e.config_error.has_value();
    e.config_error.reset();
    e.shared.with_state([&](SharedState& s) {
        s.saved_config = cmd.config;
        ++s.saved_config_changes;
        ++s.apply_configs_answered;
        s.save_error.reset();
        if (saved->copy) {
            s.save_copy = saved->copy;
            ++s.save_copy_changes;
        }
        if (was_faulty) {
            s.config_error.reset();
            ++s.config_error_changes;
        }
    });
    e.shared.notify_change();
    if (saved->copy) {
        log_line(e, kHint, fmt::format("Belegung gespeichert; die vorige Datei liegt als Kopie in {}",
                                       config::display_path(*saved->copy)));
    }
}

void show_page(Engine& e, uint64_t page) {
    if (page > e.config.pages.size() || page == e.page) return;
    e.page = static_cast<size_t>(page);
    e.overlays.clear();
}

void handle_result(Engine& e, event::ActionResult& r) {
    if (r.success) {
        log_line(e, kSuccess, fmt::format("{} → {}", r.label, r.log));
    } else {
        log_line(e, kError, fmt::format("{} ✗ {}", r.label, r.log));
    }
    if (r.success && r.quiet_on_success) {
        if (r.control && r.control->kind == ControlKind::Key) e.overlays.erase(r.control->index);
        update_snapshot(e);
    } else {
        const uint8_t kind = r.success ? render::kStatusSuccess : render::kStatusFailure;
        show_overlay(e, r.control, render::status_face(kind, r.short_text), kResultOverlay);
    }
    e.env.live_access->request_live_refresh(e.live, live::LiveSource{live::source::Vpn{}});
}

}  // namespace

CommandOutcome handle_gui_command(Engine& e, GuiCommand command) {
    return std::visit(
        [&](auto& cmd) -> CommandOutcome {
            using C = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<C, c::ApplyConfig>) {
                apply_and_save(e, cmd);
            } else if constexpr (std::is_same_v<C, c::RunAction>) {
                run_action(e, "Test", cmd.action, cmd.control);
            } else if constexpr (std::is_same_v<C, c::Connect>) {
                e.device_wanted = true;
            } else if constexpr (std::is_same_v<C, c::Release>) {
                e.device_wanted = false;
                return CommandOutcome::EndConnection;
            } else if constexpr (std::is_same_v<C, c::Reconnect>) {
                e.device_wanted = true;
                return CommandOutcome::EndConnection;
            } else if constexpr (std::is_same_v<C, c::DisplayTest>) {
                e.display_test_until = now(e) + kDisplayTest;
            } else if constexpr (std::is_same_v<C, c::SetBootLogo>) {
                e.pending_boot_image = std::move(cmd.path);
            } else if constexpr (std::is_same_v<C, c::ShowPage>) {
                show_page(e, cmd.page);
            } else if constexpr (std::is_same_v<C, c::Quit>) {
                return CommandOutcome::Stop;
            }
            return CommandOutcome::GoOn;
        },
        command);
}

void handle_engine_message(Engine& e, EngineEvent message) {
    std::visit(
        [&](auto& ev) {
            using V = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<V, event::ActionResult>) {
                handle_result(e, ev);
            } else if constexpr (std::is_same_v<V, event::SequenceStep>) {
                run_action(e, std::move(ev.label), ev.action, ev.control);
            } else {
                update_snapshot(e);
            }
        },
        message);
}

void poll_config_reload(Engine& e) {
    const std::optional<FileStamp> stamp = file_stamp(e.config_path);
    if (stamp) {
        if (stamp == e.config_stamp) return;
        e.config_stamp = stamp;
    } else {
        if (!e.config_stamp) return;
        e.config_stamp.reset();
    }
    std::optional<config::FileDigest> read;
    auto loaded =
        config::load_config(e.config_path, [&read](std::string_view bytes) { read = config::file_digest(bytes); });
    // What a save may replace now. Bytes written by someone else are theirs,
    // even in the very form a save writes: a change the window made before
    // it saw them must not replace them without a copy.
    e.file_base = config::FileBase{read, e.file_base.own && read && e.file_base.bytes == read};
    if (!loaded) {
        std::string error = fmt::format("{:#}", loaded.error());
        log_line(e, kError, fmt::format("Config nicht übernommen, alte Belegung bleibt aktiv: {}", error));
        // A file that is there goes to the window as its error; a missing
        // one is no error there: the next save writes it anew.
        if (stamp) {
            publish_config_error(e, std::move(error));
        } else if (e.config_error) {
            publish_config_error(e, std::nullopt);
        }
        return;
    }
    // After an error the window adopts the file even when it equals the
    // engine's configuration: that ends the window's error.
    const bool was_faulty = e.config_error.has_value();
    e.config_error.reset();
    if (!apply_config(e, std::move(loaded).value()) && !was_faulty) return;
    e.shared.with_state([&](SharedState& s) {
        s.reloaded_config = e.config;
        s.saved_config.reset();
        if (was_faulty) {
            s.config_error.reset();
            ++s.config_error_changes;
        }
    });
    e.shared.notify_change();
    log_text(e, kInfo, "Config neu geladen.");
}

bool apply_config(Engine& e, config::Config cfg) {
    if (cfg == e.config) return false;
    if (cfg.font != e.config.font) {
        auto font = e.env.load_font(cfg.font);
        if (font) {
            e.label_font = std::make_shared<const render::LabelFont>(std::move(font).value());
        } else {
            log_line(e, kError, fmt::format("Schrift nicht geladen: {:#}", font.error()));
        }
    }
    if (cfg.brightness != e.config.brightness) e.brightness = cfg.brightness;
    e.config = std::move(cfg);
    if (e.runtime) {
        live::sync_mqtt_servers(*e.runtime, e.mqtt_connections, e.config.mqtt.servers, log_sink(e, kError));
        live::apply_live_sources(*e.runtime, e.live, e.config);
    }
    if (e.page > e.config.pages.size()) e.page = 0;
    return true;
}

}  // namespace vestrel::engine
