/*
 * Draws the page tabs above the device picture and the card for the page being edited, and carries
 * pages to and from files. Page numbers tie it together: 0 is the start page and a number i from 1
 * up means `config.pages[i - 1]`, with `edited_page` holding the current one. The tab row merely
 * notes button clicks in `PageRequests`; `run_page_requests` acts on them after the row, so the
 * list does not change while the tabs are being drawn. Operations write straight to `w.config` and
 * move `edited_page`, while a tab click also tells the engine which page to show.
 */
#include "gui/binding/pages.hpp"

#include "config/bindings.hpp"
#include "config/save.hpp"
#include "config/store.hpp"
#include "core/unicode.hpp"
#include "gui/binding/device_view.hpp"
#include "gui/platform/file_dialogs.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/rename_field.hpp"
#include "gui/widgets/small_widgets.hpp"
#include "gui/widgets/text_helpers.hpp"
#include "gui/widgets/ui_context.hpp"
#include "gui/widgets/widgets.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace vestrel::gui {

namespace {

constexpr float kTabSpacing = 6.0f;
constexpr float kButtonGap = 6.0f;
constexpr float kNameFieldWidth = 220.0f;
constexpr float kAppsFieldWidth = 220.0f;
const FileFilter kPageFilter{"vestrel-Seite", {"toml"}};

// ASCII is decided by range, the rest by ICU's character properties. So "ä" passes as alphabetic
// and "²" as an other number, while a lone combining accent such as U+0301 fails: a decomposed "é"
// comes out of `slugify` as "e-".
bool alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    UChar32 u = UChar32(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    int8_t type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = config::read_file(path);
    if (!text) {
        return std::move(text).error().context(fmt::format("{} lässt sich nicht lesen", config::display_path(path)));
    }
    return text;
}

// Lays out the row's items left to right, wrapping at the area's right edge.
class FlowRow {
public:
    // The row's edges are fixed once, at construction. `right_` is computed from `left_`, which
    // works because `left_` is declared first and members are initialised in declaration order.
    FlowRow() : left_(ImGui::GetCursorScreenPos().x), right_(left_ + area_width()), pos_(ImGui::GetCursorScreenPos()) {}
    float width() const { return right_ - left_; }
    // Moves the cursor to where an item of this size goes.
    void next(ImVec2 size, float gap = kTabSpacing) {
        // The first item gets neither gap nor wrap, so it stays on the first line even when it is
        // wider than the row. Later ones wrap by their right edge: in a row from 0 to 300 with the
        // last item ending at 250, an item 60 wide would end at 250 + 6 + 60 = 316 and goes to the
        // next line instead.
        if (!first_) {
            float x = pos_.x + gap;
            if (x + size.x > right_) {
                pos_ = ImVec2(left_, pos_.y + line_h_ + kTabSpacing);
                line_h_ = 0.0f;
            } else {
                pos_.x = x;
            }
        }
        first_ = false;
        ImGui::SetCursorScreenPos(pos_);
        // `pos_.x` now stands at the item's right edge without a gap; the next call adds its own,
        // so each item can choose its distance. `line_h_` keeps the tallest item, which sets how
        // far a wrap moves down.
        pos_.x += size.x;
        line_h_ = std::max(line_h_, size.y);
    }
    // Ends the row: the cursor goes below it.
    void end() {
        // Going back to the left edge and claiming the last line at full width gives ImGui one
        // plain item to lay out after. The lines above are covered because `pos_.y` already moved
        // past them.
        ImGui::SetCursorScreenPos(ImVec2(left_, pos_.y));
        ImGui::ItemSize(ImVec2(right_ - left_, line_h_));
    }

private:
    float left_, right_;
    ImVec2 pos_;
    float line_h_ = 0.0f;
    bool first_ = true;
};

void tab(SettingsWindow& w, FlowRow& row, uint64_t page, std::string_view name, bool dot) {
    bool selected = w.edited_page == page;
    // The selected tab is semibold and therefore wider, so the label must be cut and measured with
    // the same font the tab is drawn in, or the reserved width would not match.
    FontSpec ft{selected ? Family::Semibold : Family::Proportional, kPillFontSize};
    std::string shown = page_tab_label(name, ft, dot, row.width());
    row.next(ImVec2(pill_tab_width(text_size(ft, shown).x, dot), kPillHeight));
    Response r = pill_tab(fmt::format("page-tab-{}", page), shown, selected, dot);
    w.page_tab_targets.emplace_back(page, r.rect);
    item_tooltip(dot ? "Diese Seite zeigt das Gerät gerade" : "Seite bearbeiten und auf dem Gerät zeigen");
    if (r.clicked) {
        w.edited_page = page;
        // While the file has an error nothing goes to the engine; the frame
        // sends the page once it may again.
        if (!w.config_error) {
            // `page_sent` changes together with the command. On a file error it keeps its old
            // value, and that difference from `edited_page` shows that the page is still to be
            // sent.
            w.page_sent = page;
            send_gui_command(*w.engine_link, engine::command::ShowPage{page});
        }
    }
}

bool row_button(FlowRow& row, std::string_view id, std::string_view symbol, std::string_view tip, float gap) {
    row.next(icon_button_size(symbol_glyph(symbol)), gap);
    return icon_button(id, symbol, tip).clicked;
}

}  // namespace

// Each rejected code point gives its own "-", runs are not merged and case is kept: "Büro 2/3"
// becomes "Büro-2-3" and "a  b" becomes "a--b". Accepted characters are copied as their original
// bytes.
std::string slugify(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        auto cp = unicode::next_code_point(text, pos);
        // An empty `cp` (no valid code point at this position) also ends up as "-", so the result
        // holds no undecodable bytes from the name.
        if (cp && (*cp == U'_' || alphanumeric(*cp))) {
            out.append(text.substr(start, pos - start));
        } else {
            out += '-';
        }
    }
    return out;
}

std::string page_file_name(std::string_view page_name) { return slugify(page_name) + ".vestrel.toml"; }

std::vector<std::string> split_app_list(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    // The `<=` lets a trailing comma through: `start` then equals the size, `find` gives npos, and
    // the empty last piece is dropped. "Code, , Xcode," yields "Code" and "Xcode". Duplicates
    // stay.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string_view trimmed = unicode::trim(piece);
        if (!trimmed.empty()) names.emplace_back(trimmed);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return names;
}

std::string join_app_list(const std::vector<std::string>& apps) { return fmt::format("{}", fmt::join(apps, ", ")); }

std::string page_tab_label(std::string_view name, FontSpec ft, bool dot, float row_width) {
    // Starts at no more than 24 code points and takes one away per round until the tab fits. It
    // stops at one character even if that is still too wide, and an empty name gives n = 0 and
    // skips the loop.
    size_t n = std::min(unicode::count_code_points(name), kPageTabChars);
    std::string shown = truncate_chars(name, n);
    while (n > 1 && pill_tab_width(text_size(ft, shown).x, dot) > row_width) shown = truncate_chars(name, --n);
    return shown;
}

std::string page_display_name(const config::Config& cfg, uint64_t page) {
    if (page >= 1 && page <= cfg.pages.size()) return cfg.pages[page - 1].name;
    return "Start";
}

void page_tabs(SettingsWindow& w, const Snapshot& snap, PageRequests& requests) {
    FlowRow row;
    // The start tab carries the dot only when there are other pages to tell it apart from.
    tab(w, row, 0, "Start", snap.page == 0 && !w.config.pages.empty());
    for (size_t i = 1; i <= w.config.pages.size(); ++i) {
        // The name is copied: a click may not change the list, but the name
        // must not dangle while the tab draws.
        std::string name = w.config.pages[i - 1].name;
        ImGui::PushID(int(i));
        tab(w, row, i, name, snap.page == i);
        ImGui::PopID();
    }
    // While the file has an error no page can be added (nothing would be
    // saved); the buttons say so by their look. Saving a page to a file
    // still works.
    ImGui::BeginDisabled(w.config_error.has_value());
    if (row_button(row, "page-add", "plus", "Seite hinzufügen", kTabSpacing)) requests.add = true;
    ImGui::EndDisabled();
    // Twice the usual distance, 6 + 6 = 12 points, sets the two file buttons apart from the add
    // button.
    if (row_button(row, "page-export", "export", "Diese Seite als Datei sichern – zum Aufheben oder Weitergeben",
                   kTabSpacing + kButtonGap)) {
        requests.export_page = true;
    }
    ImGui::BeginDisabled(w.config_error.has_value());
    if (row_button(row, "page-import", "download-simple", "Eine gesicherte Seite aus einer Datei hinzufügen",
                   kTabSpacing)) {
        requests.import_page = true;
    }
    ImGui::EndDisabled();
    row.end();
}

void run_page_requests(SettingsWindow& w, const PageRequests& requests) {
    // Export comes first, while `edited_page` still names the page the user was looking at; import
    // and add both move it. It also stands before the error check because it does not change the
    // config.
    if (requests.export_page) export_edited_page(w);
    if (w.config_error) return;
    if (requests.import_page) import_page_file(w);
    if (requests.add) add_page_from_window(w);
}

void export_edited_page(SettingsWindow& w) {
    std::string name = page_display_name(w.config, w.edited_page);
    auto path = file_choice(w).save(fmt::format("Seite „{}“ sichern", name), page_file_name(name), kPageFilter);
    // No path means no file was chosen; the status line keeps its earlier message.
    if (!path) return;
    // The lambda gives `VTRY` a function returning `Status` to leave early from, so a failed
    // export and a failed write both end in the one error message below.
    Status done = [&]() -> Status {
        VTRY(std::string text, config::export_page(w.config, w.edited_page));
        // Readable by its owner only when new: a page may carry tokens in its
        // requests.
        return config::write_text_file(*path, text, 0600);
    }();
    if (done) {
        set_status(w, fmt::format("Seite „{}“ gesichert: {}", name, config::display_path(*path)), false);
    } else {
        set_status(w, fmt::format("Seite nicht gesichert: {:#}", done.error()), true);
    }
}

void import_page_file(SettingsWindow& w) {
    auto path = file_choice(w).open("Gesicherte Seite hinzufügen", kPageFilter);
    if (!path) return;
    Result<size_t> page = [&]() -> Result<size_t> {
        VTRY(std::string text, read_text_file(*path));
        return config::import_page(w.config, std::move(text));
    }();
    if (!page) {
        // A file name need not be valid UTF-8, so it is converted before it goes into the message.
        std::string file = unicode::utf8_lossy(path->filename().string());
        set_status(w, fmt::format("{} nicht übernommen: {:#}", file, page.error()), true);
        return;
    }
    // Reached only after a successful import; on failure the edited page and the selection stay as
    // they were. The selection was made on another page, so it is dropped here.
    w.edited_page = *page;
    w.selected_control.reset();
    set_status(w, fmt::format("Seite „{}“ hinzugefügt.", page_display_name(w.config, *page)), false);
}

void add_page_from_window(SettingsWindow& w) {
    w.edited_page = config::add_page(w.config);
    // Button index 2 of the start page gets the action "next" only when it has no binding yet; an
    // existing one is left alone.
    if (!config::page_button(w.config, 0, 2)) {
        config::ButtonConfig next;
        next.action = config::Action(config::action::Page{"next"});
        config::set_page_button(w.config, 0, 2, std::move(next));
    }
}

void page_editor_card(SettingsWindow& w) {
    const Palette& p = current_palette();
    size_t page = w.edited_page;
    // Page 0 has no card, and a number past the end of the list is turned away before it is used
    // as an index.
    if (page < 1 || page > w.config.pages.size()) return;
    // The card draws from this copy, so its fields show the state at the start of the frame even
    // though the apps field writes to the config meanwhile.
    const config::Page copy = w.config.pages[page - 1];
    // Rename and delete are only noted while the card draws and applied below it, when nothing
    // uses the page's fields any more.
    std::optional<std::string> new_name;
    bool name_editing = false;
    bool delete_requested = false;

    section_header("Diese Seite");
    // The page number in the id keeps the text fields of different pages apart, so editing state
    // does not carry over when another page is chosen.
    ImGui::PushID(fmt::format("page-editor-{}", page).c_str());
    card([&] {
        form_row("Name", [&](RightToLeft& f) {
            f.place(ImVec2(kNameFieldWidth, kMinInteractSize.y));
            std::string text = copy.name;
            TextFieldOptions o;
            o.width = kNameFieldWidth;
            Response r = themed_text_edit("page-name", text, o);
            if (r.changed) new_name = text;
            name_editing = r.focused;
        });
        separator_line();
        vspace(8.0f);
        described_row("Von selbst zeigen bei",
                      "App-Namen wie im Dock, mit Komma getrennt. Ist eine davon vorn, wechselt das Gerät auf diese "
                      "Seite – und danach zurück zur Startseite.",
                      p.text_secondary, [&](RightToLeft& f) {
                          f.place(ImVec2(kAppsFieldWidth, kMinInteractSize.y));
                          std::string text = join_app_list(copy.apps);
                          TextFieldOptions o;
                          o.width = kAppsFieldWidth;
                          o.hint = "z. B. Code, Xcode";
                          // Only names are stored. While the field is edited
                          // it keeps showing the typed text (a comma before the
                          // next name, spaces) as its own edit; once left, it
                          // shows the names it stored.
                          if (themed_text_edit("page-apps", text, o).changed) {
                              w.config.pages[page - 1].apps = split_app_list(text);
                          }
                      },
                      kAppsFieldWidth);
        vspace(8.0f);
        separator_line();
        form_row("", [&](RightToLeft& f) {
            f.place(ImVec2(button_width("Seite löschen"), kMinInteractSize.y));
            if (danger_text_button("page-delete", "Seite löschen")) delete_requested = true;
        });
    });
    ImGui::PopID();
    help_text("Knöpfe und Regler ohne eigene Belegung verhalten sich hier wie auf der Startseite.");
    // This looks at the names before this frame's rename is applied below, so a newly typed clash
    // shows up one frame later.
    if (auto problem = config::check_page_names(w.config)) {
        label(fmt::format("{} – solange wird nichts gespeichert.", *problem), kBody,
              p.red, std::max(1.0f, area_width()));
    }
    // The rename goes before the end of the session: a last change arriving in the frame in which
    // the field loses focus still belongs to it.
    if (new_name) rename_in_session(w.config, w.page_rename, config::RenameKind::Page, page, *new_name);
    end_session_unless_editing(w.page_rename, config::RenameKind::Page, page, name_editing);
    if (delete_requested) {
        // Must stay last, since `page` is not valid afterwards. Later pages move down by one:
        // after deleting page 2 of 3, the old page 3 is page 2. The rename session is dropped
        // because its number would now mean another page.
        w.config.pages.erase(w.config.pages.begin() + std::ptrdiff_t(page - 1));
        w.edited_page = 0;
        w.page_rename.reset();
    }
}

}  // namespace vestrel::gui
