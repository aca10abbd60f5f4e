/*
 * Draws the general settings page and carries out the backup flows started from it. The widgets
 * write straight into the window's config, while the autostart switch works through the platform's
 * launch agent functions and the reveal button sends a shell action to the engine. Backup clicks
 * are only noted while their card is drawn and acted on afterwards. Loading prepares the new
 * config completely, including a copy of the previous state on disk, before it changes anything in
 * the window. Both flows report through the status message, which is drawn right after them and
 * disappears after a while.
 */
#include "gui/panels/general_panel.hpp"

#include "config/save.hpp"
#include "config/store.hpp"
#include "core/file_write.hpp"
#include "core/unicode.hpp"
#include "core/version.hpp"
#include "gui/binding/device_view.hpp"
#include "gui/frame/frame.hpp"
#include "gui/platform/file_dialogs.hpp"
#include "gui/platform/window_host.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/value_fields.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <array>
#include <cfloat>
#include <limits>
#include <system_error>

namespace vestrel::gui {

namespace fs = std::filesystem;

namespace {


// A value of 0 minutes means that the saver never starts. `saver_settings` hides the mode rows for
// it.
struct SaverOption {
    uint32_t minutes;
    std::string_view label;
};
constexpr std::array<SaverOption, 7> kSaverOptions = {{
    {0, "Nie"},
    {1, "1 Minute"},
    {2, "2 Minuten"},
    {5, "5 Minuten"},
    {10, "10 Minuten"},
    {30, "30 Minuten"},
    {60, "1 Stunde"},
}};

const FileFilter kBackupFilter{"vestrel-Sicherung", {"toml"}};

// The search continues behind the inserted text, so a replacement may itself contain `from`, as
// the quoting in `shell_single_quoted` requires. `from` must not be empty: an empty text is found
// at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
}


// Times before the epoch become 0, so the file name built from this value never contains a minus
// sign.
int64_t epoch_seconds(WallClock::time_point t) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return secs < 0 ? 0 : int64_t(secs);
}

// Measures the control before it is drawn, because its place in the row has to be reserved first.
// The labels must be the same texts that the control shows, or the reserved width does not fit.
ImVec2 segmented_size(std::span<const std::string_view> labels) {
    std::vector<float> widths;
    for (auto l : labels) widths.push_back(text_size({Family::Proportional, kSegmentFontSize}, l).x);
    return ImVec2(segmented_width(widths), kSegmentedHeight);
}

}  // namespace

// ---------------------------------------------------------------- pure parts

bool same_program(std::string_view registered, const fs::path& own) {
    // The second comparison goes by path elements, so "/opt//x" equals "/opt/x" although the
    // strings differ. The file system is not consulted: a symbolic link and its target count as
    // two programs.
    return registered == own.native() || fs::path(registered) == own;
}

std::string start_description(const std::optional<std::string>& registered, const std::optional<fs::path>& own) {
    // If the own path is unknown, a registered program is treated as a different one and named in
    // the text. With nothing registered the general text is used.
    if (registered && (!own || !same_program(*registered, *own))) {
        return fmt::format("Startet {} – aus- und wieder einschalten stellt auf dieses Programm um.", *registered);
    }
    return "vestrel startet dann unsichtbar und ist über das Symbol in der Menüleiste erreichbar.";
}

std::string saver_after_label(uint32_t minutes) {
    for (const auto& o : kSaverOptions) {
        if (o.minutes == minutes) return std::string(o.label);
    }
    // The config may hold a value that the menu does not offer: 7 becomes "7 Minuten" here.
    return fmt::format("{} Minuten", minutes);
}

bool general_message_visible(WallClock::time_point created, WallClock::time_point now) {
    // A creation time in the future means that the clock was set back. The message stays visible
    // then.
    if (created > now) return true;
    // The age is cut to whole seconds and the limit itself still counts, so a message disappears
    // only once a full second beyond `kGeneralMessageSeconds` has passed.
    return std::chrono::duration_cast<std::chrono::seconds>(now - created).count() <= kGeneralMessageSeconds;
}

fs::path safety_copy_path(const fs::path& folder, WallClock::time_point now) {
    int64_t secs = epoch_seconds(now);
    fs::path first = folder / fmt::format("config.vor-import-{}.toml", secs);
    std::error_code ec;
    // `symlink_status` does not follow links, so a link with a missing target also counts as a
    // taken name. If the lookup itself fails, the name counts as free, which also ends the loop
    // below; the later write then has to report the problem.
    if (!fs::exists(fs::symlink_status(first, ec))) return first;
    // For second 1700000000 the names tried are config.vor-import-1700000000.toml, then the same
    // with -2, -3 and so on before the extension. Two imports within one second thus get separate
    // copies.
    for (int n = 2;; ++n) {
        fs::path next = folder / fmt::format("config.vor-import-{}-{}.toml", secs, n);
        if (!fs::exists(fs::symlink_status(next, ec))) return next;
    }
}

std::string shell_single_quoted(std::string_view text) {
    std::string s(text);
    // Nothing is special to the shell inside single quotes except the quote itself. Each one
    // closes the string, adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
    replace_all(s, "'", "'\\''");
    return "'" + s + "'";
}

std::string reveal_command(const fs::path& config_path, RevealStyle style) {
    // The Finder can select the file itself; `xdg-open` is given the folder, since with the file
    // it would open the config in an editor or another program.
    if (style == RevealStyle::Finder) {
        return "open -R " + shell_single_quoted(config::display_path(config_path));
    }
    fs::path folder = config::config_dir_of(config_path);
    // A config path without a folder part refers to the working directory, and `xdg-open` needs an
    // argument.
    if (folder.empty()) folder = ".";
    return "xdg-open " + shell_single_quoted(config::display_path(folder));
}

RevealStyle platform_reveal_style() {
#ifdef __APPLE__
    return RevealStyle::Finder;
#else
    return RevealStyle::XdgOpen;
#endif
}

// ---------------------------------------------------------------- flows

Result<std::optional<std::string>> safety_copy_text(const SettingsWindow& w) {
    // With a loaded config the copy is a regular export of what the window holds now, including
    // changes not yet written to the file.
    if (!w.config_error) {
        VTRY(std::string current, config::export_backup(w.config));
        return std::optional<std::string>(std::move(current));
    }
    // The file did not load: what the window holds is not what the user
    // wrote. The file's own text is kept, byte for byte.
    std::error_code ec;
    // Only a file that is certainly absent gives an empty result, meaning that there is nothing to
    // keep. A dangling link or a failed lookup goes on to the read, whose error stops the import
    // instead of letting it proceed without a copy.
    if (fs::symlink_status(w.config_path, ec).type() == fs::file_type::not_found) return std::optional<std::string>();
    Result<std::string> text = config::read_file(w.config_path);
    if (!text) {
        return fail(std::move(text).error().context(
            fmt::format("{} lässt sich nicht lesen", config::display_path(w.config_path))));
    }
    return std::optional<std::string>(std::move(*text));
}

void save_backup(SettingsWindow& w) {
    auto chosen = file_choice(w).save("Alles sichern", "vestrel-sicherung.toml", kBackupFilter);
    if (!chosen) return;
    // The lambda joins the errors of the export and of the write into one status, so that both end
    // in the same message.
    Status done = [&]() -> Status {
        VTRY(std::string text, config::export_backup(w.config));
        return write_private_file(*chosen, text);
    }();
    if (done) {
        set_status(w, fmt::format("Gesichert: {}", config::display_path(*chosen)), false);
    } else {
        set_status(w, fmt::format("Nicht gesichert: {:#}", done.error()), true);
    }
}

void load_backup(SettingsWindow& w) {
    auto chosen = file_choice(w).open("Sicherung laden", kBackupFilter);
    if (!chosen) return;
    std::string file_name = chosen->has_filename() ? config::display_path(chosen->filename()) : std::string();
    fs::path folder = config::config_dir_of(w.config_path);
    WallClock::time_point now = w.platform.now();
    std::optional<fs::path> safety;
    // Every step that can fail runs in this lambda and leaves the window untouched. The copy is
    // written only after the import has succeeded, so an unusable backup file leaves no stray copy
    // behind.
    Result<config::Config> loaded = [&]() -> Result<config::Config> {
        Result<std::string> text = config::read_file(*chosen);
        if (!text) return fail(text.error().context(fmt::format("{} lässt sich nicht lesen", config::display_path(*chosen))));
        VTRY(config::Config imported, config::import_backup(std::move(*text), folder));
        VTRY(std::optional<std::string> current, safety_copy_text(w));
        if (current) {
            fs::path path = safety_copy_path(folder, now);
            VCHECK(write_private_file(path, *current));
            // Set only after the write has succeeded, so the final message names a copy that
            // exists.
            safety = std::move(path);
        }
        return imported;
    }();
    if (!loaded) {
        set_status(w, fmt::format("{} nicht geladen, alles bleibt wie es war: {:#}", file_name, loaded.error()), true);
        return;
    }
    w.config = std::move(*loaded);
    config_replaced(w);
    // A backup loaded while the file has an error replaces that file on
    // purpose: its text was kept in the safety copy.
    const bool over_faulty_file = w.config_error.has_value();
    w.config_error.reset();
    w.started_empty = false;
    w.reload_in_question.reset();
    w.file_beside_copy.reset();
    // Page and selected control referred to the old config and may not exist in the new one, so
    // editing starts again at the first page.
    w.edited_page = 0;
    w.selected_control.reset();
    w.key_textures.clear();
    send_config(w, over_faulty_file);
    // The new config was sent just above; this flag keeps the end of the frame from sending it a
    // second time.
    w.skip_send_at_frame_end = true;
    // No page index reaches this value, so it cannot match the edited page, which was just set to
    // 0.
    w.page_sent = std::numeric_limits<uint64_t>::max();
    // Without an earlier config file in the error case there is no copy, and the message then
    // omits this sentence.
    std::string tail = safety ? fmt::format(" Der vorige Stand liegt in {}.", config::display_path(*safety)) : "";
    set_status(w, fmt::format("{} geladen.{}", file_name, tail), false);
}

// ---------------------------------------------------------------- cards

namespace {

void start_settings(SettingsWindow& w) {
    const Palette& p = current_palette();
    const LaunchAgentFiles& la = w.platform.launch_agent;
    // Each of the platform functions may be unset and is checked before its call. The registration
    // is looked up anew whenever the card is drawn, so the switch shows what is registered and not
    // what was last clicked.
    std::optional<fs::path> agent = la.agent_path ? std::optional<fs::path>(la.agent_path()) : std::nullopt;
    std::optional<std::string> registered =
        agent && la.registered_program ? la.registered_program(*agent) : std::nullopt;
    std::optional<fs::path> own = la.own_program ? la.own_program() : std::nullopt;
    // Both paths and both functions are required: switching on writes the own program's path into
    // the agent, switching off removes the agent.
    bool usable = agent && own && la.write && la.remove;

    vspace(8.0f);
    described_row("Beim Anmelden starten", start_description(registered, own), p.text_secondary,
                  [&](RightToLeft& rtl) {
                      rtl.place(kToggleSize);
                      bool on = registered.has_value();
                      ImGui::BeginDisabled(!usable);
                      bool flipped = toggle_switch("autostart", on).changed;
                      ImGui::EndDisabled();
                      if (!flipped || !usable) return;
                      // `on` already holds the new position here. If the call fails, the next
                      // frame reads the registration again and the switch returns to it, while the
                      // error stays below the card until a later attempt succeeds.
                      Status st = on ? la.write(*agent, *own) : la.remove(*agent);
                      if (st) w.autostart_error.reset();
                      else w.autostart_error = fmt::format("{:#}", st.error());
                  });
    vspace(8.0f);
    separator_line();
    vspace(8.0f);
    bool icon = w.menu_bar_icon != nullptr;
    described_row("Im Hintergrund weiterlaufen",
                  icon ? "Fenster schließen lässt vestrel in der Menüleiste weiterlaufen. Beenden geht über das "
                         "Symbol dort."
                       : "Ohne Menüleisten-Symbol läuft vestrel nur, solange dieses Fenster offen ist.",
                  p.text_secondary, [&](RightToLeft& rtl) {
                      std::string_view text = icon ? "Aktiv" : "Nicht verfügbar";
                      rtl.place(text_size(kBody, text));
                      label(text, kBody, p.text_secondary);
                  });
    vspace(8.0f);
}

void appearance_settings(config::Config& cfg, const Snapshot& snap) {
    const Palette& p = current_palette();
    static constexpr SegmentOption<config::Appearance> kLooks[] = {
        {config::Appearance::System, "System"}, {config::Appearance::Light, "Hell"}, {config::Appearance::Dark, "Dunkel"}};
    form_row("Erscheinungsbild", [&](RightToLeft& rtl) {
        std::array<std::string_view, 3> labels{"System", "Hell", "Dunkel"};
        rtl.place(segmented_size(labels));
        segmented_control<config::Appearance>("appearance", cfg.appearance, kLooks);
    });
    separator_line();
    form_row("Display-Helligkeit am Gerät", [&](RightToLeft& rtl) {
        rtl.place(ImVec2(value_slider_width(100, " %"), kMinInteractSize.y));
        field_slider("general-brightness", cfg.brightness, 0, 100, " %");
        // The brightness on the device can differ from the configured one. The live value is shown
        // only in that case, beside the slider, which keeps editing the config.
        if (cfg.brightness != snap.brightness) {
            std::string live = fmt::format("per Regler gerade {} %", snap.brightness);
            rtl.place(text_size(kBody, live));
            label(live, kBody, p.text_secondary);
        }
    });
}

void saver_settings(config::Saver& saver, bool& announce_pages) {
    const Palette& p = current_palette();
    vspace(8.0f);
    described_row("Ruhe nach", "So lange ohne Eingabe am Gerät, dann schont vestrel die Displays.", p.text_secondary,
                  [&](RightToLeft& rtl) {
                      rtl.place(ImVec2(kSaverComboWidth, drop_down_height()));
                      drop_down("saver-after", saver_after_label(saver.after_minutes), kSaverComboWidth, FLT_MAX, [&] {
                          for (const auto& o : kSaverOptions) {
                              // If the current value is not among the options, no item is marked
                              // and the value stays until one is picked.
                              if (combo_item(o.label, o.minutes == saver.after_minutes)) saver.after_minutes = o.minutes;
                          }
                      });
                  });
    vspace(8.0f);
    // With the saver off, the mode and the dimmed brightness are only hidden. Their values stay in
    // the config and return when a time is chosen again.
    if (saver.after_minutes != 0) {
        separator_line();
        static constexpr SegmentOption<config::SaverMode> kModes[] = {{config::SaverMode::Dim, "Dimmen"},
                                                                      {config::SaverMode::Off, "Ausschalten"}};
        form_row("Dann", [&](RightToLeft& rtl) {
            std::array<std::string_view, 2> labels{"Dimmen", "Ausschalten"};
            rtl.place(segmented_size(labels));
            segmented_control<config::SaverMode>("saver-mode", saver.mode, kModes);
        });
        if (saver.mode == config::SaverMode::Dim) {
            separator_line();
            form_row("Gedimmte Helligkeit", [&](RightToLeft& rtl) {
                rtl.place(ImVec2(value_slider_width(50, " %"), kMinInteractSize.y));
                // Dimming starts at 1 percent; dark displays are the separate mode "Ausschalten".
                field_slider("saver-dim", saver.dim_to, 1, 50, " %");
            });
        }
    }
    separator_line();
    vspace(8.0f);
    described_row("Aus, solange der Mac gesperrt ist",
                  "Das Gerät reagiert dann auch auf keine Eingabe – niemand löst am gesperrten Mac etwas aus.",
                  p.text_secondary, [&](RightToLeft& rtl) {
                      rtl.place(kToggleSize);
                      toggle_switch("saver-locked", saver.off_when_locked);
                  });
    vspace(8.0f);
    separator_line();
    vspace(8.0f);
    described_row("Seitenname beim Wechsel zeigen",
                  "Nach einem Seitenwechsel steht gut eine Sekunde lang der Name der Seite auf den Displays.",
                  p.text_secondary, [&](RightToLeft& rtl) {
                      rtl.place(kToggleSize);
                      toggle_switch("announce-pages", announce_pages);
                  });
    vspace(8.0f);
}

void backup_settings(bool& save_clicked, bool& load_clicked) {
    const Palette& p = current_palette();
    vspace(8.0f);
    // Both flags are assigned on each drawing of the card, clicked or not, and the caller acts on
    // them once the card is finished.
    described_row("Alles sichern",
                  "Schreibt alle Seiten, Belegungen, Dienste und Einstellungen in eine Datei – samt Tokens und "
                  "Passwörtern im Klartext. Also nichts zum Weitergeben.",
                  p.text_secondary, [&](RightToLeft& rtl) { save_clicked = row_button(rtl, "backup-save", "Sichern …"); });
    vspace(8.0f);
    separator_line();
    vspace(8.0f);
    described_row("Sicherung laden",
                  "Ersetzt alles durch den Inhalt einer Sicherung. Der jetzige Stand wird vorher neben der "
                  "Config-Datei abgelegt.",
                  p.text_secondary, [&](RightToLeft& rtl) { load_clicked = row_button(rtl, "backup-load", "Laden …"); });
    vspace(8.0f);
}

void config_file_note(const fs::path& config_path, const EngineLink& link) {
    const Palette& p = current_palette();
    vspace(8.0f);
    described_row(config::display_path(config_path),
                  "Die Oberfläche speichert hier automatisch. Änderungen von Hand werden beim Sichern der Datei sofort "
                  "übernommen.",
                  p.text_secondary, [&](RightToLeft& rtl) {
                      if (row_button(rtl, "reveal-config", "Im Finder zeigen")) {
                          // The path goes into a shell command, so it is quoted in
                          // `reveal_command`. The engine receives it as an ordinary shell action.
                          config::action::Shell shell{reveal_command(config_path, platform_reveal_style())};
                          send_gui_command(link, engine::command::RunAction{config::Action(std::move(shell)), std::nullopt});
                      }
                  });
    vspace(8.0f);
}

void message_line(SettingsWindow& w) {
    if (!w.status_message || !general_message_visible(w.status_message->created, w.platform.now())) return;
    vspace(4.0f);
    status_line_row(w.status_message->text, w.status_message->error);
    // Without input no further frame may be due, and the expired message would stay on screen. The
    // repaint request makes sure that its age is checked again.
    if (w.platform.host) w.platform.host->request_repaint_after(kGeneralMessageRepaint);
}

}  // namespace

void general_panel(SettingsWindow& w, const Snapshot& snap) {
    ScopedMaxWidth max_width(kGeneralMaxWidth);
    const Palette& p = current_palette();
    page_heading("Allgemein");
    config_error_frame(w);
    section_header("Start");
    card_body([&] { start_settings(w); });
    if (w.autostart_error) label(*w.autostart_error, kBody, p.red, area_width());
    section_header("Darstellung");
    card_body([&] { appearance_settings(w.config, snap); });
    section_header("Displays am Gerät");
    card_body([&] { saver_settings(w.config.saver, w.config.announce_pages); });
    help_text("Sind die Displays aus, weckt die erste Eingabe sie nur – ausgelöst wird erst mit der nächsten.");
    section_header("Sicherung");
    bool save_clicked = false, load_clicked = false;
    card_body([&] { backup_settings(save_clicked, load_clicked); });
    // The flows run outside the card, so neither the file dialog nor the replacement of the config
    // happens while widgets of the card are being drawn. `message_line` follows them and shows
    // their result in the same frame.
    if (save_clicked) save_backup(w);
    if (load_clicked) load_backup(w);
    message_line(w);
    help_text("Nicht in der Sicherung: der Autostart (den schaltest du oben wieder ein) und eigene Bilder selbst – "
              "von ihnen steht nur der Pfad drin.");
    section_header("Belegung als Datei");
    card_body([&] { config_file_note(w.config_path, *w.engine_link); });
    vspace(8.0f);
    // The version is joined to the text at compile time, so the macro has to expand to a string
    // literal.
    help_text("vestrel " VESTREL_VERSION);
}

}  // namespace vestrel::gui
