// Changes that were never saved: what counts as unsaved, the question before
// quitting by either way, its choices, and the warning pinned at the top of
// the sections while nothing is saved. (The same through the product's
// launcher and the real engine under Xvfb: tests/app/window_quit_test.cpp.)
#include "gui/frame/unsaved.hpp"

#include "gui/frame/frame.hpp"
#include "gui_test_support.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace vestrel::gui {
namespace {

using test::count_apply;
using test::WindowFixture;

config::Config two_pages() {
    config::Config c = test::sample_config();
    c.pages[0].name = "Code";
    c.pages[1].name = "Medien";
    return c;
}

// The file as an editor changed it meanwhile.
config::Config edited_on_disk() {
    config::Config c = two_pages();
    c.brightness = 30;
    c.keys["2"].label = "Mikrofon";
    return c;
}

// Page "Code" renamed to an existing name, then key 1's label changed: the
// configuration is invalid, nothing of it is sent.
void unsavable_edit(SettingsWindow& w) {
    w.config.pages[0].name = "Medien";
    w.config.keys["1"].label = "Neu";
}

bool quit_sent(const std::vector<engine::GuiCommand>& cmds) {
    return std::any_of(cmds.begin(), cmds.end(),
                       [](const auto& c) { return std::holds_alternative<engine::command::Quit>(c); });
}

// A window with or without the menu-bar icon, after its first frame.
struct QuitFixture : WindowFixture {
    explicit QuitFixture(bool icon, config::Config cfg = two_pages(), std::optional<std::string> error = {})
        : WindowFixture(std::move(cfg), std::move(error)) {
        if (!icon) menus.refuse = "keine Menüleiste";
        headless.ui->note_items = true;
        window->engine_link->quit_wait = std::chrono::milliseconds(10);
        frame();
    }
    // Asks to quit the way given, then draws a frame.
    void quit(QuitBy by) {
        if (by == QuitBy::Close) {
            headless.host.close = true;
        } else {
            menus.choose(menus.entries[1].first);
        }
        frame();
    }
    bool question_shown() const { return item("quit-discard").has_value() && item("quit-back").has_value(); }
};

const char* name(QuitBy by) { return by == QuitBy::Close ? "closing the window" : "the menu's quit"; }

TEST(Quitting, WithNothingUnsavedItQuitsAtOnce) {
    for (QuitBy by : {QuitBy::Close, QuitBy::Menu}) {
        QuitFixture f(by == QuitBy::Menu);
        f.frame([](SettingsWindow& w) { w.config.brightness = 30; });  // valid: sent
        auto sent = f.engine.take_commands();
        EXPECT_EQ(count_apply(sent), 1u);
        f.engine.report_saved(sent);
        f.quit(by);
        EXPECT_FALSE(f.window->quit_question) << name(by);
        if (by == QuitBy::Close) {
            EXPECT_TRUE(f.headless.host.close);  // the close goes ahead
            EXPECT_EQ(f.headless.host.cancelled, 0);
        } else {
            EXPECT_EQ(f.exits, (std::vector<int>{0}));
            EXPECT_TRUE(quit_sent(f.engine.take_commands()));
        }
    }
}

TEST(Quitting, WithUnsavedChangesItAsksFirst) {
    for (QuitBy by : {QuitBy::Close, QuitBy::Menu}) {
        QuitFixture f(by == QuitBy::Menu);
        f.frame(unsavable_edit);
        ASSERT_TRUE(f.engine.take_commands().empty()) << "the edit cannot be saved";
        f.quit(by);
        f.frame();
        EXPECT_EQ(f.window->quit_question, by) << name(by);
        EXPECT_TRUE(f.question_shown()) << name(by);
        EXPECT_TRUE(f.exits.empty()) << name(by);
        EXPECT_FALSE(f.headless.host.close) << name(by);
        EXPECT_FALSE(quit_sent(f.engine.take_commands())) << name(by);
        if (by == QuitBy::Close) {
            EXPECT_EQ(f.headless.host.cancelled, 1);
        } else {
            // The window may be hidden behind its menu-bar icon: it comes forward.
            EXPECT_EQ(f.headless.host.visible_calls, (std::vector<bool>{true}));
            EXPECT_GE(f.headless.host.focus_calls, 1);
        }
    }
}

TEST(Quitting, EachChoiceDoesWhatItSays) {
    enum class Choice { Back, Escape, Beside, Discard };
    struct Case {
        QuitBy by;
        Choice choice;
    };
    const Case cases[] = {
        {QuitBy::Close, Choice::Back},    {QuitBy::Menu, Choice::Back},    {QuitBy::Close, Choice::Escape},
        {QuitBy::Menu, Choice::Beside},   {QuitBy::Close, Choice::Discard}, {QuitBy::Menu, Choice::Discard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, choice {}", name(c.by), int(c.choice)));
        QuitFixture f(c.by == QuitBy::Menu);
        f.frame(unsavable_edit);
        f.quit(c.by);
        f.frame();
        ASSERT_TRUE(f.question_shown());
        f.engine.take_commands();
        switch (c.choice) {
            case Choice::Back: f.click(f.item("quit-back")->GetCenter()); break;
            case Choice::Escape:
                f.headless.key(ImGuiKey_Escape, true);
                f.frame();
                f.headless.key(ImGuiKey_Escape, false);
                break;
            case Choice::Beside: f.click(ImVec2(100, 100)); break;
            case Choice::Discard: f.click(f.item("quit-discard")->GetCenter()); break;
        }
        f.frame();
        auto cmds = f.engine.take_commands();
        EXPECT_EQ(count_apply(cmds), 0u);  // nothing invalid is saved either way
        if (c.choice == Choice::Discard) {
            if (c.by == QuitBy::Close) {
                EXPECT_EQ(f.headless.host.closed, 1);  // the close goes ahead; the exit operation stops the engine
            } else {
                EXPECT_EQ(f.exits, (std::vector<int>{0}));
                EXPECT_TRUE(quit_sent(cmds));
            }
        } else {
            // Back to the window, the edits as they were.
            EXPECT_FALSE(f.window->quit_question);
            EXPECT_FALSE(f.question_shown());
            EXPECT_EQ(f.headless.host.closed, 0);
            EXPECT_TRUE(f.exits.empty());
            EXPECT_FALSE(quit_sent(cmds));
            EXPECT_EQ(f.window->config.pages[0].name, "Medien");
            EXPECT_EQ(f.window->config.keys.at("1").label, "Neu");
        }
    }
}

// A close after going back asks again; the file reloaded meanwhile leaves
// nothing unsaved, and the quit goes ahead as asked.
TEST(Quitting, AReloadWhileTheQuestionIsOpenLetsTheQuitGoAhead) {
    QuitFixture f(false);
    f.frame(unsavable_edit);
    f.quit(QuitBy::Close);
    ASSERT_EQ(f.window->quit_question, QuitBy::Close);
    f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
    f.frame();
    EXPECT_EQ(f.headless.host.closed, 1);
    EXPECT_FALSE(f.window->quit_question);
}

// The engine reloaded an editor's change, then saved a change the window had
// sent before it saw the reload: the file holds the window's older
// configuration, not the reloaded one the window is about to show. A close
// in that very frame asks.
TEST(Quitting, AReloadOvertakenByASaveStillAsks) {
    QuitFixture f(false);
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    const auto sent = f.engine.take_commands();
    f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
    f.engine.report_saved(sent);
    f.quit(QuitBy::Close);
    EXPECT_EQ(f.window->quit_question, QuitBy::Close);
    EXPECT_EQ(f.window->config, edited_on_disk());
    EXPECT_EQ(f.headless.host.closed, 0);
    EXPECT_FALSE(f.headless.host.close);
}

TEST(Unsaved, WhatCounts) {
    struct Case {
        const char* what;
        std::optional<std::string> file_error;
        std::function<void(WindowFixture&)> steps;
        bool unsaved;
    };
    auto edit = [](std::function<void(SettingsWindow&)> e) { return [e](WindowFixture& f) { f.frame(e); }; };
    // The engine saves what was sent, and says so.
    auto saved = [](WindowFixture& f) { f.engine.report_saved(f.engine.take_commands()); };
    auto brighter = [](SettingsWindow& w) { w.config.brightness = 10; };
    const Case cases[] = {
        {"nothing changed", {}, [](WindowFixture&) {}, false},
        {"a valid change, saved", {},
         [&](WindowFixture& f) {
             f.frame(brighter);
             saved(f);
         },
         false},
        // The engine's save failed (or has not happened yet): it reports nothing.
        {"a valid change, sent but not saved", {}, edit(brighter), true},
        {"a valid change, saved, then another one not saved", {},
         [&](WindowFixture& f) {
             f.frame(brighter);
             saved(f);
             f.frame([](SettingsWindow& w) { w.config.brightness = 20; });
         },
         true},
        {"an invalid change", {}, edit(unsavable_edit), true},
        {"an invalid change taken back",
         {},
         [](WindowFixture& f) {
             f.frame(unsavable_edit);
             f.frame([](SettingsWindow& w) {
                 w.config.pages[0].name = "Code";
                 w.config.keys["1"].label = "Lauter";
             });
         },
         false},
        {"an invalid change, then valid again", {},
         [&](WindowFixture& f) {
             f.frame(unsavable_edit);
             f.frame([](SettingsWindow& w) { w.config.pages[0].name = "Code 2"; });
             saved(f);
         },
         false},
        {"an invalid change replaced by a reload", {},
         [](WindowFixture& f) {
             f.frame(unsavable_edit);
             f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
             f.frame();
         },
         false},
        // Both seen in one frame: the engine saved, then an editor changed the
        // file and the engine reloaded it (which clears its report).
        {"a save, then a reload", {},
         [&](WindowFixture& f) {
             f.frame(brighter);
             saved(f);
             f.engine.publish([](engine::SharedState& s) {
                 s.reloaded_config = edited_on_disk();
                 s.saved_config.reset();
             });
         },
         false},
        // The other way round: the window's change, sent before it saw the
        // reload, was saved over the reloaded file.
        {"a reload, then a save of a change sent before it", {},
         [&](WindowFixture& f) {
             f.frame(brighter);
             f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
             saved(f);
         },
         true},
        {"a faulty file, nothing changed", "Zeile 3: kaputt", [](WindowFixture&) {}, false},
        {"a faulty file, a valid change", "Zeile 3: kaputt", edit(brighter), true},
        {"a faulty file overwritten with the edited configuration", "Zeile 3: kaputt",
         [&](WindowFixture& f) {
             f.frame(brighter);
             f.headless.ui->note_items = true;
             ASSERT_TRUE(f.click_item("overwrite-file"));
             saved(f);
         },
         false},
        {"a faulty file overwritten, the save failed", "Zeile 3: kaputt",
         [&](WindowFixture& f) {
             f.frame(brighter);
             f.headless.ui->note_items = true;
             ASSERT_TRUE(f.click_item("overwrite-file"));
             ASSERT_EQ(count_apply(f.engine.take_commands()), 1u);
         },
         true},
    };
    for (const Case& c : cases) {
        WindowFixture f(c.file_error ? config::Config{} : two_pages(), c.file_error);
        f.frame();
        c.steps(f);
        f.frame();
        EXPECT_EQ(unsaved_changes(*f.window), c.unsaved) << c.what;
    }
}

TEST(Unsaved, WhyNothingIsSavedInTheProgramsWords) {
    struct Case {
        std::optional<std::string> file_error;
        std::function<void(config::Config&)> edit;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, [](config::Config&) {}, std::nullopt},
        {{}, [](config::Config& c) { c.pages[0].name = "Medien"; },
         "Den Seitennamen „Medien“ gibt es doppelt – solange wird nichts gespeichert."},
        {{}, [](config::Config& c) { c.mqtt.servers.emplace_back().name = "Zuhause"; },
         "MQTT-Server „Zuhause“ hat keine Adresse – solange wird nichts gespeichert."},
        {{}, [](config::Config& c) { c.audio.outputs.push_back(config::OutputConfig{}); },
         "Suchtext fehlt – solange wird nichts gespeichert."},
        {"Zeile 3: kaputt", [](config::Config&) {}, "Die Config-Datei hat einen Fehler – solange wird nichts gespeichert."},
    };
    for (const Case& c : cases) {
        WindowFixture f(two_pages(), c.file_error);
        c.edit(f.window->config);
        EXPECT_EQ(not_saved_text(*f.window), c.want);
    }
}

// While the edited configuration is invalid, the reason stays in sight at the
// top of every section with settings, also with its content scrolled.
TEST(Unsaved, TheWarningIsPinnedAtTheTopOfEverySectionWithSettings) {
    for (Section section : {Section::Belegung, Section::Audio, Section::Dienste, Section::Geraet, Section::Allgemein}) {
        WindowFixture f(two_pages());
        f.headless.ui->note_items = true;
        f.window->section = section;
        f.frame();
        f.headless.ui->items.clear();
        f.frame();
        EXPECT_FALSE(f.item("validity-warning")) << int(section);
        f.frame(unsavable_edit);
        f.headless.ui->items.clear();
        f.frame();
        auto warning = f.item("validity-warning");
        if (section == Section::Geraet) {
            EXPECT_FALSE(warning);
            continue;
        }
        ASSERT_TRUE(warning) << int(section);
        // At the top of the content, right of the sidebar, inside the window.
        EXPECT_EQ(warning->Min.y, 34.0f) << int(section);
        EXPECT_EQ(warning->Min.x, 214.0f + 24.0f) << int(section);
        for (ImGuiWindow* win : GImGui->Windows) {
            if (std::string_view(win->Name).starts_with("central/")) ImGui::SetScrollY(win, 1e6f);
        }
        f.headless.ui->items.clear();
        f.frame();
        f.headless.ui->items.clear();
        f.frame();
        ASSERT_TRUE(f.item("validity-warning"));
        EXPECT_EQ(f.item("validity-warning")->Min.y, 34.0f) << int(section);
    }
}

}  // namespace
}  // namespace vestrel::gui
