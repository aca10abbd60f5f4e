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
#include <utility>

#include <sys/stat.h>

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

// Publishes why the save of an ApplyConfig failed, as its answer; `outside`:
// the file held other bytes than the save stands on.
void publish_save_error(Engine& e, std::string error, bool outside) {
    e.shared.with_state([&](SharedState& s) {
        s.save_error = std::move(error);
        s.save_error_outside = outside;
        ++s.apply_configs_answered;
    });
    e.shared.notify_change();
}

// Publishes the answer to an ApplyConfig that was neither applied nor saved.
void publish_refused(Engine& e) {
    e.shared.with_state([](SharedState& s) { ++s.apply_configs_answered; });
    e.shared.notify_change();
}

// Publishes the answer to an ApplyConfig whose configuration was saved: what
// the window sent is what the file holds now, the copy of the bytes the save
// replaced, and the end of the file's error.
void publish_saved(Engine& e, std::shared_ptr<const config::Config> sent,
                   const std::optional<std::filesystem::path>& copy, bool error_ended) {
    e.shared.with_state([&](SharedState& s) {
        s.saved_config = std::move(sent);
        ++s.saved_config_changes;
        ++s.apply_configs_answered;
        s.save_error.reset();
        s.save_error_outside = false;
        if (copy) {
            s.save_copy = copy;
            ++s.save_copy_changes;
        }
        if (error_ended) {
            s.config_error.reset();
            ++s.config_error_changes;
        }
    });
    e.shared.notify_change();
}

// Takes the file's stamp as the one it had when only its change times moved.
void adopt_stamp_if_unchanged(Engine& e) {
    auto stamp = file_stamp(e.config_path);
    if (stamp && e.config_stamp && same_but_change_time(*stamp, *e.config_stamp)) e.config_stamp = std::move(stamp);
}

std::string changed_outside_text(const Engine& e) {
    return fmt::format("{} wurde außerhalb geändert", config::display_path(e.config_path));
}

// The path in full, also for a configuration path without a folder.
std::filesystem::path full_path(std::filesystem::path p) {
    std::error_code ec;
    if (auto full = std::filesystem::absolute(p, ec); !ec) return full;
    return p;
}

// An outside change lies in a dated copy: it is read from there once the
// copy has been still for a moment, counted from now; until then what the
// window sends is neither applied nor saved.
void outside_change_in_copy(Engine& e, const std::filesystem::path& copy) {
    e.outside_change_unread = true;
    e.outside_change_copy = copy;
    e.unread_change = Engine::SeenChange{file_stamp(copy), now(e)};
}

// The window's configuration stands on a text the file no longer holds: it
// is neither applied nor saved. The engine keeps running what it ran, and
// the file's text goes to the window as a reload, which asks what to keep.
void refuse_for_outside_change(Engine& e, const std::string& error) {
    log_line(e, kError, fmt::format("Belegung nicht gespeichert: {}", error));
    publish_save_error(e, error, true);
}

// ApplyConfig: the window's configuration is saved over the bytes it stands
// on, then applied. A change the file cannot take now is answered without a
// save: while the file has an error (unless the error frame's button sent
// it), and while the file holds a text the window has not shown.
void save_and_apply(Engine& e, c::ApplyConfig& cmd) {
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
    // Made before the window showed the file's latest text, or while a
    // change found by an earlier save waits to be read: not over that text.
    if (e.outside_change_unread || cmd.reloads_shown != e.reloads_offered) {
        refuse_for_outside_change(e, changed_outside_text(e));
        return;
    }
    // A copy: the window keeps the configuration it sent.
    config::Config cfg = *cmd.config;
    cfg.config_dir = config::config_dir_of(e.config_path);
    config::SaveOutcome outcome = config::save_config_with_copy(cfg, e.config_path, e.file_base, e.env.clocks->wall());
    auto& saved = outcome.saved;
    if (outcome.changed_outside && !saved && outcome.in_place) {
        // The file holds the save's text (it did not go back), the outside
        // change it took out is in a copy: that is what the window is to see,
        // as any outside change; the file is the program's own now.
        const config::SavedConfig& in_place = *outcome.in_place;
        e.file_base = config::FileBase{config::file_digest(in_place.text), true};
        if (auto stamp = file_stamp(e.config_path); stamp && same_but_change_time(stamp->end, in_place.written)) {
            e.config_stamp = std::move(stamp);
        }
        const std::filesystem::path copy = full_path(in_place.copy.value_or(e.config_path));
        outside_change_in_copy(e, copy);
        refuse_for_outside_change(e, config::changed_in_copy_text(e.config_path, copy));
        return;
    }
    if (outcome.changed_outside && !saved) {
        // Read at the first look once the file has been still for a moment,
        // counted from now.
        e.outside_change_unread = true;
        e.outside_change_copy.reset();
        e.unread_change = Engine::SeenChange{file_stamp(e.config_path), now(e)};
        refuse_for_outside_change(e, fmt::format("{:#}", saved.error()));
        return;
    }
    apply_config(e, std::move(cfg));
    if (!saved) {
        log_line(e, kError, fmt::format("Belegung nicht gespeichert: {:#}", saved.error()));
        publish_save_error(e, fmt::format("{:#}", saved.error()), false);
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
        e.unread_change.reset();
    }
    // The copy is named in full, also for a configuration path without a
    // folder.
    if (saved->copy) saved->copy = full_path(*saved->copy);
    // A program may still be writing to the file the save replaced: what it
    // writes on lands in the copy, which is looked at from now on.
    if (saved->copy && saved->copy_kept) e.kept_copy = Engine::KeptCopy{*saved->copy, *saved->copy_kept};
    e.file_base = config::FileBase{config::file_digest(saved->text), true};
    // The file holds the window's configuration now, whatever error it had.
    const bool was_faulty = e.config_error.has_value();
    e.config_error.reset();
    publish_saved(e, cmd.config, saved->copy, was_faulty);
    if (saved->despite) {
        // The save was to stop, but the file did not go back: the new text is
        // in place, and the bytes it replaced are in the copy.
        log_line(e, kError,
                 fmt::format("Belegung dennoch gespeichert, die vorige Datei ließ sich nicht zurücklegen: {:#}",
                             *saved->despite));
    }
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
                save_and_apply(e, cmd);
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

std::optional<SteadyTime> next_file_look(const Engine& e) {
    if (!e.unread_change) return std::nullopt;
    return e.unread_change->since + kFileStill;
}

namespace {

// Whether the file, changed as `stamp` says, has been still long enough to
// be read: the same stamp at a look kFileStill or more before this one.
bool still_since_last_look(Engine& e, const std::optional<FileStamp>& stamp) {
    const SteadyTime t = now(e);
    if (!e.unread_change || e.unread_change->stamp != stamp) {
        e.unread_change = Engine::SeenChange{stamp, t};
        return false;
    }
    return t - e.unread_change->since >= kFileStill;
}

Result<config::Config> read_config_file(const Engine& e, const std::filesystem::path& path,
                                        const std::function<void(std::string_view)>& look) {
    if (e.env.load_config) return e.env.load_config(path, look);
    return config::load_config(path, look);
}

// The copy a save kept of the very file it replaced changed since: a
// program wrote on into it after the save went over its text. That is an
// outside change, read from the copy; the window hears of it at once. A
// copy that is gone, or is no file, is not looked at any more.
void look_at_kept_copy(Engine& e) {
    if (!e.kept_copy || e.outside_change_unread) return;
    struct stat st;
    if (::lstat(e.kept_copy->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        e.kept_copy.reset();
        return;
    }
    if (same_but_change_time(file_identity(st), e.kept_copy->identity)) return;
    const std::filesystem::path copy = e.kept_copy->path;
    outside_change_in_copy(e, copy);
    std::string error = config::changed_in_copy_text(e.config_path, copy);
    log_line(e, kError, error);
    e.shared.with_state([&](SharedState& s) {
        s.save_error = std::move(error);
        s.save_error_outside = true;
    });
    e.shared.notify_change();
}

}  // namespace

void poll_config_reload(Engine& e) {
    const std::optional<FileStamp> file = file_stamp(e.config_path);
    if (file != e.config_stamp) {
        // The file itself changed: that is what is read; what a copy holds
        // is older, and stays where it is.
        e.outside_change_copy.reset();
        e.kept_copy.reset();
    } else {
        look_at_kept_copy(e);
    }
    const std::optional<std::filesystem::path> from_copy = e.outside_change_copy;
    const std::filesystem::path& source = from_copy ? *from_copy : e.config_path;
    const std::optional<FileStamp> stamp = from_copy ? file_stamp(source) : file;
    if (!from_copy && stamp == e.config_stamp && !e.outside_change_unread) {
        e.unread_change.reset();
        return;
    }
    // A file being written (an editor that saves in place truncates it
    // first) is read once it has been still for a moment.
    if (!still_since_last_look(e, stamp)) return;
    std::optional<config::FileDigest> read;
    auto loaded = read_config_file(e, source, [&read](std::string_view bytes) { read = config::file_digest(bytes); });
    // Written to while it was read: what was read is not taken.
    if (std::optional<FileStamp> after = file_stamp(source); after != stamp) {
        e.unread_change = Engine::SeenChange{after, now(e)};
        return;
    }
    e.unread_change.reset();
    const bool outside_change = std::exchange(e.outside_change_unread, false);
    if (from_copy) {
        // The file keeps the save's text, and what a save may replace; the
        // copy is looked at on, as read now.
        e.outside_change_copy.reset();
        e.kept_copy.reset();
        if (stamp) e.kept_copy = Engine::KeptCopy{source, stamp->end};
        // Read beside the file: the same folder as the file's.
        if (loaded) loaded->config_dir = config::config_dir_of(e.config_path);
    } else {
        e.config_stamp = stamp;
        // What a save may replace now. Bytes written by someone else are
        // theirs, even in the very form a save writes: a change the window
        // made before it saw them must not replace them without a copy.
        e.file_base = config::FileBase{read, e.file_base.own && read && e.file_base.bytes == read};
    }
    if (!loaded) {
        std::string error = fmt::format("{:#}", loaded.error());
        log_line(e, kError, fmt::format("Config nicht übernommen, alte Belegung bleibt aktiv: {}", error));
        // A file that is there goes to the window as its error; a missing
        // one is no error there: the next save writes it anew. A copy's
        // error is not the file's.
        if (!from_copy && stamp) {
            publish_config_error(e, std::move(error));
        } else if (!from_copy && e.config_error) {
            publish_config_error(e, std::nullopt);
        }
        // No text to offer for the outside change a save found: the window's
        // change may be saved again as it stands.
        if (outside_change) {
            e.shared.with_state([](SharedState& s) { s.save_error_outside = false; });
            e.shared.notify_change();
        }
        return;
    }
    // After an error, or an outside change that a save found, the window
    // adopts the file even when it equals the engine's configuration: that
    // ends the window's error, or its wait for the file.
    const bool was_faulty = !from_copy && e.config_error.has_value();
    if (!from_copy) e.config_error.reset();
    if (!apply_config(e, std::move(loaded).value()) && !was_faulty && !outside_change) return;
    ++e.reloads_offered;
    e.shared.with_state([&](SharedState& s) {
        s.reloaded_config = e.config;
        s.reloaded_from_copy = from_copy.has_value();
        s.reloaded_config_changes = e.reloads_offered;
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
