// Pages: the file-safe names, the apps field, the tab row's operations with
// scripted file dialogs, and renaming a page while typing.
#include "gui/binding/pages.hpp"
#include "gui/frame/frame.hpp"

#include "config/bindings.hpp"
#include "config/save.hpp"
#include "config/store.hpp"
#include "gui/widgets/draw.hpp"
#include "gui/widgets/widgets.hpp"
#include "file_size_limit.hpp"
#include "gui_test_support.hpp"
#include "pipe_without_writer.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using config::Action;
namespace action = config::action;
using test::shown_in_active_field;
using test::WindowFixture;

TEST(Slugify, Table) {
    struct Row {
        std::string_view in, out;
    };
    const Row rows[] = {
        {"Start", "Start"},
        {"Musik & Licht", "Musik---Licht"},
        {"Küche", "Küche"},
        {"snake_case 2", "snake_case-2"},
        {"a/b\\c.d", "a-b-c-d"},
        {"Ζωή ٣", "Ζωή-٣"},  // letters and digits of any script stay
        {"½ Preis", "½-Preis"},
        {"😀", "-"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(slugify(r.in), r.out) << r.in;
    EXPECT_EQ(page_file_name("Musik & Licht"), "Musik---Licht.vestrel.toml");
}

TEST(AppList, SplitsAtCommasAndDropsEmptyNames) {
    struct Row {
        std::string_view text;
        std::vector<std::string> apps;
    };
    const Row rows[] = {
        {"Code, Xcode", {"Code", "Xcode"}},
        {" Code, Xcode ,, ", {"Code", "Xcode"}},
        {"Code,,  , Xcode ,  ", {"Code", "Xcode"}},
        {"Code, ", {"Code"}},
        {",", {}},
        {"", {}},
        {"Visual Studio Code,\tMail", {"Visual Studio Code", "Mail"}},
    };
    for (const Row& r : rows) EXPECT_EQ(split_app_list(r.text), r.apps) << r.text;
    EXPECT_EQ(join_app_list({"Code", "Xcode"}), "Code, Xcode");
}

struct PageFrames : testing::Test {
    fs::path dir = fs::temp_directory_path() / ("vestrel-pages-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(PageFrames, AddingAPageBindsButtonThreeOfTheStartPageOnlyWhenItHasNoRecord) {
    WindowFixture f(config::Config{});
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.frame();
    ASSERT_TRUE(f.click_item("page-add"));
    ASSERT_EQ(f.window->config.pages.size(), 1u);
    EXPECT_EQ(f.window->config.pages[0].name, "Seite 2");
    EXPECT_EQ(f.window->edited_page, 1u);
    const config::ButtonConfig* b3 = config::page_button(f.window->config, 0, 2);
    ASSERT_TRUE(b3);
    EXPECT_EQ(*b3, (config::ButtonConfig{Action(action::Page{"next"}), std::nullopt, std::nullopt}));
    auto cmds = f.engine.take_commands();
    EXPECT_EQ(test::count_apply(cmds), 1u);
    EXPECT_EQ(test::shown_pages(cmds), (std::vector<uint64_t>{1}));

    // An existing record, bound or not, stays.
    config::Config c;
    c.buttons["3"].long_ = Action(action::Mute{});
    WindowFixture g(c);
    g.headless.ui->note_items = true;
    g.headless.tall();
    g.frame();
    ASSERT_TRUE(g.click_item("page-add"));
    EXPECT_EQ(g.window->config.buttons.at("3"), c.buttons.at("3"));
}

TEST_F(PageFrames, StartTabDotNeedsAPage) {
    WindowFixture f(config::Config{});
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.frame();
    auto start = f.item("page-tab-0");
    ASSERT_TRUE(start);
    float without = start->GetWidth();
    f.window->config.pages.push_back(config::Page{"Musik", {}, {}, {}, {}});
    f.frame();
    EXPECT_FLOAT_EQ(f.item("page-tab-0")->GetWidth(), without + 12.0f);  // the dot's room
}

TEST_F(PageFrames, ExportProposesTheSlugAndWritesThePageFile) {
    config::Config c = test::sample_config();
    c.pages[0].name = "Musik & Licht";
    WindowFixture f(c);
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->edited_page = 1;
    fs::path target = dir / "out.vestrel.toml";
    f.dialogs.save_answers.push_back(target);
    f.frame();
    ASSERT_TRUE(f.click_item("page-export"));
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].title, "Seite „Musik & Licht“ sichern");
    EXPECT_EQ(f.dialogs.calls[0].proposed_name, "Musik---Licht.vestrel.toml");
    EXPECT_EQ(f.dialogs.calls[0].filter, (FileFilter{"vestrel-Seite", {"toml"}}));
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, *config::export_page(c, 1));
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(f.window->status_message);
    EXPECT_EQ(f.window->status_message->text, "Seite „Musik & Licht“ gesichert: " + target.string());
    EXPECT_FALSE(f.window->status_message->error);

    // The start page; a path that cannot be written.
    f.window->edited_page = 0;
    f.dialogs.save_answers.push_back(dir / "missing" / "x.toml");
    f.frame();
    ASSERT_TRUE(f.click_item("page-export"));
    EXPECT_EQ(f.dialogs.calls.back().proposed_name, "Start.vestrel.toml");
    EXPECT_TRUE(f.window->status_message->error);
    EXPECT_EQ(f.window->status_message->text.rfind("Seite nicht gesichert: " + (dir / "missing" / "x.toml").string() +
                                                       " lässt sich nicht schreiben: ",
                                                   0),
              0u)
        << f.window->status_message->text;
    // A cancelled dialog changes nothing and sets no message.
    f.window->status_message.reset();
    f.frame();
    ASSERT_TRUE(f.click_item("page-export"));
    EXPECT_FALSE(f.window->status_message);
}

// An export that cannot be written whole (the disk full, a quota) leaves the
// page file that was there as it was.
TEST_F(PageFrames, AnExportThatCannotBeWrittenKeepsTheEarlierFile) {
    config::Config c = test::sample_config();
    WindowFixture f(c);
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->edited_page = 1;
    const fs::path target = dir / "seite.vestrel.toml";
    std::ofstream(target) << "# die Seite von gestern\n";
    f.dialogs.save_answers.push_back(target);
    f.frame();
    {
        const vestrel::test::FileSizeLimit full(16);
        ASSERT_TRUE(f.click_item("page-export"));
    }
    ASSERT_TRUE(f.window->status_message);
    EXPECT_TRUE(f.window->status_message->error);
    EXPECT_EQ(f.window->status_message->text,
              "Seite nicht gesichert: " + target.string() + " lässt sich nicht schreiben: " +
                  config::system_error_text(EFBIG));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# die Seite von gestern\n");
}

TEST_F(PageFrames, ImportAddsThePageOrReportsTheFile) {
    config::Config source = test::sample_config();
    source.pages[0].keys["1"].label = "Szene";
    std::ofstream(dir / "seite.vestrel.toml") << *config::export_page(source, 1);
    std::ofstream(dir / "kaputt.toml") << "[knobs.middle]\npress = { type = \"mute\" }\n";

    WindowFixture f(test::sample_config());  // has "Streaming" already
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.frame();
    f.dialogs.open_answers = {dir / "seite.vestrel.toml", dir / "kaputt.toml"};
    ASSERT_TRUE(f.click_item("page-import"));
    EXPECT_EQ(f.dialogs.calls.back().title, "Gesicherte Seite hinzufügen");
    ASSERT_EQ(f.window->config.pages.size(), 3u);
    EXPECT_EQ(f.window->edited_page, 3u);
    EXPECT_FALSE(f.window->selected_control);
    EXPECT_EQ(f.window->status_message->text, "Seite „" + f.window->config.pages[2].name + "“ hinzugefügt.");
    EXPECT_NE(f.window->config.pages[2].name, "Streaming");

    config::Config before = f.window->config;
    ASSERT_TRUE(f.click_item("page-import"));
    EXPECT_EQ(f.window->config, before);
    EXPECT_TRUE(f.window->status_message->error);
    EXPECT_EQ(f.window->status_message->text.rfind("kaputt.toml nicht übernommen: ", 0), 0u);

    // A named pipe is refused at once: the window does not wait for a writer.
    const vestrel::test::PipeWithoutWriter fifo(dir / "pipe.vestrel.toml");
    const fs::path& pipe = fifo.path();
    f.dialogs.open_answers = {pipe};
    ASSERT_TRUE(f.click_item("page-import"));
    EXPECT_EQ(f.window->config, before);
    EXPECT_EQ(f.window->status_message->text,
              "pipe.vestrel.toml nicht übernommen: " + pipe.string() +
                  " lässt sich nicht lesen: keine normale Datei, sondern eine benannte Pipe");
}

// The strongest colour drawn inside a rectangle in the last frame: the
// alpha of a button's fill and glyph, dimmed when it is disabled.
uint8_t strongest_alpha_in(const ImRect& r) {
    uint8_t alpha = 0;
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        for (const ImDrawVert& v : dd->CmdLists[i]->VtxBuffer) {
            if (r.Contains(v.pos)) alpha = std::max(alpha, uint8_t(v.col >> IM_COL32_A_SHIFT));
        }
    }
    return alpha;
}

// While the file has an error, adding a page and taking one from a file do
// nothing, and their buttons look disabled; saving the page to a file still
// works and looks so.
TEST_F(PageFrames, AddAndImportAreIgnoredAndLookDisabledWhileTheFileHasAnError) {
    for (bool error : {true, false}) {
        SCOPED_TRACE(error ? "the file has an error" : "the file loaded");
        std::optional<std::string> file_error;
        if (error) file_error = "Fehler in der Config x";
        WindowFixture f(config::Config{}, file_error);
        f.headless.ui->note_items = true;
        f.headless.tall();
        f.frame();
        f.frame();
        for (const char* id : {"page-add", "page-import", "page-export"}) {
            auto button = f.item(id);
            ASSERT_TRUE(button) << id;
            const bool disabled = error && std::string_view(id) != "page-export";
            EXPECT_EQ(strongest_alpha_in(*button) < 255, disabled) << id;
        }
        if (!error) continue;
        f.dialogs.open_answers.push_back(dir / "seite.vestrel.toml");
        ASSERT_TRUE(f.click_item("page-add"));
        ASSERT_TRUE(f.click_item("page-import"));
        EXPECT_TRUE(f.window->config.pages.empty());
        EXPECT_TRUE(f.dialogs.calls.empty());
    }
}

// Clicks the name field, selects all of it and types the text key by key.
void type_page_name(WindowFixture& f, std::string_view text) {
    ASSERT_TRUE(f.click_item("page-name"));
    f.headless.modifiers(true, false);
    f.headless.key(ImGuiKey_A, true);
    f.frame();
    f.headless.key(ImGuiKey_A, false);
    f.headless.modifiers(false, false);
    f.frame();
    for (char ch : text) {
        f.headless.type(std::string(1, ch));
        f.frame();
    }
}

// The apps of the last configuration the window sent to the engine.
std::optional<std::vector<std::string>> sent_apps(const std::vector<engine::GuiCommand>& cmds, size_t page) {
    std::optional<std::vector<std::string>> apps;
    for (const auto& c : cmds) {
        if (const auto* a = std::get_if<engine::command::ApplyConfig>(&c)) apps = a->config->pages.at(page).apps;
    }
    return apps;
}

// Typing names key by key: the field shows every key where it was typed (a
// comma and a space wait for the next name), the page holds only the names,
// never an empty one; left and opened again, the field shows what was saved.
TEST_F(PageFrames, TheAppsFieldStoresOnlyNamesAndShowsWhatItStored) {
    struct Row {
        std::string typed;
        std::vector<std::string> apps;
        std::string shown_after;
    };
    const Row rows[] = {
        {"Code,,  , Xcode ,  ", {"Code", "Xcode"}, "Code, Xcode"},
        {"Code, Xcode", {"Code", "Xcode"}, "Code, Xcode"},
        {"Code, ", {"Code"}, "Code"},
        {" , ", {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        config::Config c = test::sample_config();
        c.pages[0].apps = {"Mail"};
        WindowFixture f(c);
        f.headless.ui->note_items = true;
        f.headless.tall();
        f.window->edited_page = 1;
        f.frame();
        ASSERT_TRUE(f.click_item("page-apps"));
        f.headless.modifiers(true, false);
        f.headless.key(ImGuiKey_A, true);
        f.frame();
        f.headless.key(ImGuiKey_A, false);
        f.headless.modifiers(false, false);
        f.frame();
        std::string typed;
        for (char ch : r.typed) {
            f.headless.type(std::string(1, ch));
            f.frame();
            typed += ch;
            f.frame();  // a frame without a key: the field keeps the text as typed
            ASSERT_EQ(shown_in_active_field(), typed);
            EXPECT_EQ(f.window->config.pages[0].apps, split_app_list(typed));
        }
        EXPECT_EQ(f.window->config.pages[0].apps, r.apps);
        // Enter leaves the field.
        f.headless.key(ImGuiKey_Enter, true);
        f.frame();
        f.headless.key(ImGuiKey_Enter, false);
        f.frame();
        EXPECT_EQ(GImGui->ActiveId, 0u);
        EXPECT_EQ(sent_apps(f.engine.take_commands(), 0), r.apps);
        ASSERT_TRUE(f.click_item("page-apps"));
        f.frame();
        EXPECT_EQ(shown_in_active_field(), r.shown_after);
    }
}

TEST_F(PageFrames, ARenameMovesOnlyTheActionsThatNamedThePage) {
    config::Config c;
    c.pages = {config::Page{"Cloud", {}, {}, {}, {}}, config::Page{"Video", {}, {}, {}, {}}};
    c.keys["1"].action = Action(action::Page{"Cloud"});
    c.keys["2"].action = Action(action::Page{"Next"});
    c.keys["3"].action = Action(action::Page{"Start"});
    c.keys["4"].action = Action(action::Page{"Video"});
    c.pages[1].buttons["1"].long_ = Action(action::Sequence{{Action(action::Page{"Cloud"})}});
    WindowFixture f(c);
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->edited_page = 1;
    f.frame();
    type_page_name(f, "Nextcloud");
    EXPECT_EQ(f.window->config.pages[0].name, "Nextcloud");
    type_page_name(f, "Video");  // passes through the other page's name
    type_page_name(f, "Startseite");
    const config::Config& r = f.window->config;
    EXPECT_EQ(r.pages[0].name, "Startseite");
    EXPECT_EQ(r.keys.at("1").action, Action(action::Page{"Startseite"}));
    EXPECT_EQ(r.keys.at("2").action, Action(action::Page{"Next"}));
    EXPECT_EQ(r.keys.at("3").action, Action(action::Page{"Start"}));
    EXPECT_EQ(r.keys.at("4").action, Action(action::Page{"Video"}));
    EXPECT_EQ(r.pages[1].buttons.at("1").long_, Action(action::Sequence{{Action(action::Page{"Startseite"})}}));
}

TEST_F(PageFrames, DeletingThePageShowsTheStartPage) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->edited_page = 1;
    f.frame();
    f.engine.take_commands();
    ASSERT_TRUE(f.click_item("page-delete"));
    EXPECT_EQ(f.window->config.pages.size(), 1u);
    EXPECT_EQ(f.window->config.pages[0].name, "Musik");
    EXPECT_EQ(f.window->edited_page, 0u);
    EXPECT_EQ(test::shown_pages(f.engine.take_commands()), (std::vector<uint64_t>{0}));
}

TEST_F(PageFrames, ATabClickShowsThePageOnce) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.frame();
    f.engine.take_commands();
    ASSERT_TRUE(f.click_item("page-tab-2"));
    EXPECT_EQ(f.window->edited_page, 2u);
    EXPECT_EQ(test::shown_pages(f.engine.take_commands()), (std::vector<uint64_t>{2}));
}

// A file that broke while the window is open: a tab click shows the page in
// the window only; the device follows once the error is over.
TEST_F(PageFrames, ATabClickWhileTheFileHasAnErrorReachesTheEngineOnlyAfterwards) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.frame();
    f.engine.take_commands();
    f.engine.publish([](engine::SharedState& s) {
        s.config_error = "Fehler in der Config /x: kaputt";
        s.config_error_changes = 1;
    });
    ASSERT_TRUE(f.click_item("page-tab-2"));
    EXPECT_EQ(f.window->edited_page, 2u);
    EXPECT_TRUE(f.engine.take_commands().empty());
    f.engine.publish([](engine::SharedState& s) {
        s.config_error.reset();
        s.config_error_changes = 2;
    });
    f.frame();
    f.frame();
    EXPECT_EQ(test::shown_pages(f.engine.take_commands()), (std::vector<uint64_t>{2}));
}

// A page dialog that cannot be shown changes nothing and says why.
TEST_F(PageFrames, APageDialogThatCannotOpenSaysWhy) {
    const std::string why = "Die Dateiauswahl ließ sich nicht öffnen: zenity ist nicht installiert";
    for (const char* button : {"page-export", "page-import"}) {
        SCOPED_TRACE(button);
        WindowFixture f(test::sample_config());
        f.headless.ui->note_items = true;
        f.headless.tall();
        f.window->edited_page = 1;
        f.dialogs.fail_with = why;
        f.frame();
        ASSERT_TRUE(f.click_item(button));
        EXPECT_EQ(f.dialogs.calls.size(), 1u);
        EXPECT_EQ(f.window->config, test::sample_config());
        ASSERT_TRUE(f.window->status_message);
        EXPECT_EQ(f.window->status_message->text, why);
        EXPECT_TRUE(f.window->status_message->error);
    }
}

// The rectangles a frame noted that overlap a row's description.
std::vector<std::string> fields_over_descriptions(const UiContext& ui) {
    std::vector<std::string> out;
    for (const auto& [text_id, text] : ui.items) {
        if (!text_id.ends_with("/text")) continue;
        for (const auto& [id, r] : ui.items) {
            if (id.ends_with("/text")) continue;
            if (r.Overlaps(text)) out.push_back(id + " over " + text_id);
        }
    }
    return out;
}

// The apps field is wider than the usual field side of a described row; the
// description wraps before it instead of running under it.
TEST_F(PageFrames, TheAppsFieldLeavesItsDescriptionFree) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.headless.tall();
    f.window->edited_page = 1;
    f.frame();
    f.frame();
    ASSERT_TRUE(f.item("page-apps"));
    ASSERT_TRUE(f.item("Von selbst zeigen bei/text"));
    EXPECT_EQ(fields_over_descriptions(*f.headless.ui), std::vector<std::string>{});
}

// A long page name is cut with "…" as other long names are; its tab never
// runs past the row, however narrow the row.
TEST(PageTabLabel, CutToTwentyFourCharactersAndToTheRow) {
    test::Headless h;  // the widths come from the window's fonts
    const FontSpec ft{Family::Proportional, kPillFontSize};
    const std::string longest = "Wohnzimmer Abendlicht mit Kamera und Ton für den Stream";
    EXPECT_EQ(page_tab_label("Кухня", ft, false, 500), "Кухня");
    EXPECT_EQ(page_tab_label(longest, ft, false, 500), "Wohnzimmer Abendlicht m…");
    std::string narrow = page_tab_label(longest, ft, true, 120);
    EXPECT_TRUE(narrow.ends_with("…")) << narrow;
    EXPECT_LE(pill_tab_width(text_size(ft, narrow).x, true), 120);
}

TEST_F(PageFrames, ALongPageNamesTabStaysInsideTheRow) {
    config::Config c;
    c.pages.push_back(config::Page{std::string(60, 'W') + " Seite mit einem sehr langen Namen", {}, {}, {}, {}});
    WindowFixture f(c);
    f.headless.ui->note_items = true;
    f.window->edited_page = 1;  // the selected tab draws semibold, wider still
    f.frame();
    f.frame();
    auto tab = f.item("page-tab-1");
    auto start = f.item("page-tab-0");
    ASSERT_TRUE(tab && start);
    // The central panel's content spans 1180 − 214 − 356 less its margins of 24 on either side.
    EXPECT_LE(tab->Max.x, 1180 - 356 - 24);
    EXPECT_LE(tab->GetWidth(), 1180 - 214 - 356 - 48);
}

// The page tabs' and buttons' hover texts wait as the controls' do, instead of
// covering the row at once.
TEST_F(PageFrames, PageTabHoverTextsWait) {
    WindowFixture f(test::sample_config());
    f.headless.ui->note_items = true;
    f.frame();
    for (std::string_view id : {"page-tab-1", "page-add"}) {
        auto at = f.item(id);
        ASSERT_TRUE(at) << id;
        auto shown = [] { return test::shown_tooltip().has_value(); };
        f.headless.mouse(at->GetCenter(), false);
        f.frame();
        f.frame();
        EXPECT_FALSE(shown()) << id;
        for (int i = 0; i < 32; ++i) f.frame();
        EXPECT_TRUE(shown()) << id;
        f.headless.mouse(ImVec2(5, 700), false);
        f.frame();
    }
}

}  // namespace
}  // namespace vestrel::gui
