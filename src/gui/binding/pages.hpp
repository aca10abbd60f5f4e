// Pages in the section "Belegung": the tab row above the device picture with
// its add, export and import buttons, the three page operations that run
// after the row, the page editor card (name, apps, delete), and the text
// rules behind them (`slugify`, `split_app_list`).
#pragma once

#include "gui/frame/settings_window.hpp"
#include "gui/frame/sidebar.hpp"
#include "gui/widgets/fonts.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vestrel::gui {

// The requests of the row's three buttons, for one frame.
struct PageRequests {
    bool add = false;
    bool export_page = false;
    bool import_page = false;
};

// Every character that is neither a letter or digit of any script nor "_"
// becomes "-"; nothing else changes.
std::string slugify(std::string_view text);

// The file name a page is proposed under: "{slug}.vestrel.toml".
std::string page_file_name(std::string_view page_name);

// The trimmed, non-empty pieces between commas, in order.
std::vector<std::string> split_app_list(std::string_view text);

// The apps as the field shows them: joined with ", ".
std::string join_app_list(const std::vector<std::string>& apps);

// A page tab's label: the name cut with "…" to at most 24 characters, and
// further until the tab fits a row of `row_width` points.
inline constexpr size_t kPageTabChars = 24;
std::string page_tab_label(std::string_view name, FontSpec ft, bool dot, float row_width);

// The name a page goes by in messages and labels: "Start" for page 0 and any
// number beyond the list.
std::string page_display_name(const config::Config& cfg, uint64_t page);

// The tab row: "Start", one tab per page, then the three buttons. A tab
// click edits that page and shows it on the device.
void page_tabs(SettingsWindow& w, const Snapshot& snap, PageRequests& requests);

// Carries out the row's requests in the order export, import, add (import
// and add only while the file has no error).
void run_page_requests(SettingsWindow& w, const PageRequests& requests);

// The operations themselves.
void export_edited_page(SettingsWindow& w);
void import_page_file(SettingsWindow& w);
void add_page_from_window(SettingsWindow& w);

// The card "Diese Seite" for 1 ≤ `edited_page` ≤ the number of pages.
void page_editor_card(SettingsWindow& w);

}  // namespace vestrel::gui
