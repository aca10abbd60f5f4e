// Changes that were never saved: what counts as unsaved, the question before
// quitting by either way, its choices, and the warning pinned at the top of
// the sections while nothing is saved. (The same through the product's
// launcher and the real engine under Xvfb: tests/app/window_quit_test.cpp.)
#include "gui/frame/unsaved.hpp"

#include "gui/frame/frame.hpp"
#include "gui_test_support.hpp"

#include <fmt/format.h>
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

// The engine's state once a save found the file changed outside and kept
// that change in a copy, from which it reloaded `copy`.
void publish_reload_from_copy(test::FakeEngine& engine, const config::Config& copy) {
    engine.publish([&](engine::SharedState& s) {
        s.save_error = "/x/config.toml wurde außerhalb geändert, die geänderte Datei liegt in /x/kopie.toml";
        s.save_error_outside = true;
        s.reloaded_config = copy;
        s.reloaded_from_copy = true;
        ++s.reloaded_config_changes;
        s.saved_config.reset();
    });
}

// Page "Code" renamed to an existing name, then key 1's label changed: the
// configuration is invalid, nothing of it is sent.
void unsavable_edit_of(config::Config& c) {
    c.pages[0].name = "Medien";
    c.keys["1"].label = "Neu";
}
void unsavable_edit(SettingsWindow& w) { unsavable_edit_of(w.config); }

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

// A reload while the question is open leaves the edits unsaved (the file
// holds what was reloaded): the question stays and nothing quits. Back from
// it, the question about the reload asks which of the two stays.
TEST(Quitting, AReloadWhileTheQuestionIsOpenKeepsTheEditsAndTheQuestion) {
    QuitFixture f(false);
    f.frame(unsavable_edit);
    f.quit(QuitBy::Close);
    ASSERT_EQ(f.window->quit_question, QuitBy::Close);
    f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
    f.frame();
    f.frame();
    EXPECT_EQ(f.headless.host.closed, 0);
    EXPECT_FALSE(f.headless.host.close);
    EXPECT_EQ(f.window->quit_question, QuitBy::Close);
    EXPECT_TRUE(f.question_shown());
    EXPECT_FALSE(f.item("reload-take"));
    EXPECT_EQ(f.window->config.pages[0].name, "Medien");
    EXPECT_EQ(f.window->config.keys.at("1").label, "Neu");

    f.click(f.item("quit-back")->GetCenter());
    f.frame();
    f.frame();
    EXPECT_FALSE(f.window->quit_question);
    EXPECT_TRUE(f.item("reload-take"));
    EXPECT_TRUE(f.item("reload-keep"));
}

// The engine reloaded an editor's change, then saved a change the window had
// sent before it saw the reload, over it (the file's bytes go to a copy):
// the file holds the window's configuration, and the window keeps it. A
// close in that very frame goes ahead.
TEST(Quitting, AReloadOvertakenByASaveOfTheWindowsChangeLeavesNothingUnsaved) {
    QuitFixture f(false);
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    const auto sent = f.engine.take_commands();
    f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
    f.engine.report_saved(sent);
    f.quit(QuitBy::Close);
    EXPECT_FALSE(f.window->quit_question);
    EXPECT_FALSE(f.window->reload_in_question);
    EXPECT_EQ(f.window->config.brightness, 10);
    EXPECT_EQ(f.window->config.keys.at("2").label, two_pages().keys.at("2").label);
    EXPECT_EQ(f.headless.host.closed, 1);
}

// Input that came in the frame of the close, or in the frame after it (made
// while the window did not show the question yet), is not an answer to it:
// a click somewhere and a close in quick succession still ask.
TEST(Quitting, InputMadeBeforeTheQuestionShowedDoesNotAnswerIt) {
    enum class Input { ClickBeside, Escape };
    for (Input input : {Input::ClickBeside, Input::Escape}) {
        for (int frame_of_input : {0, 1}) {
            SCOPED_TRACE(fmt::format("{} in frame {} of the question",
                                     input == Input::Escape ? "Escape" : "a click beside", frame_of_input));
            QuitFixture f(false);
            f.frame(unsavable_edit);
            auto press = [&](bool down) {
                if (input == Input::Escape) {
                    f.headless.key(ImGuiKey_Escape, down);
                } else {
                    f.headless.mouse(ImVec2(100, 100), down);
                }
            };
            if (frame_of_input == 0) press(true);
            f.quit(QuitBy::Close);
            if (frame_of_input == 1) press(true);
            f.frame();
            press(false);
            for (int i = 0; i < 4; ++i) f.frame();
            EXPECT_EQ(f.window->quit_question, QuitBy::Close);
            EXPECT_TRUE(f.question_shown());
            EXPECT_EQ(f.headless.host.closed, 0);
        }
    }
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
        // The file changed on disk meanwhile: the change stays, and the
        // question asks.
        {"an invalid change, then a reload", {},
         [](WindowFixture& f) {
             f.frame(unsavable_edit);
             f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
             f.frame();
         },
         true},
        {"an invalid change, then a reload, the file taken", {},
         [](WindowFixture& f) {
             f.frame(unsavable_edit);
             f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
             f.headless.ui->note_items = true;
             f.frame();
             ASSERT_TRUE(f.click_item("reload-take"));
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
        // reload, was saved over the reloaded file, which holds it now.
        {"a reload, then a save of a change sent before it", {},
         [&](WindowFixture& f) {
             f.frame(brighter);
             f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
             saved(f);
         },
         false},
        {"a change whose save failed, then a reload", {},
         [&](WindowFixture& f) {
             f.frame(brighter);
             f.engine.report_failed(f.engine.take_commands(), "keine Berechtigung");
             f.frame();
             f.engine.publish([](engine::SharedState& s) { s.reloaded_config = edited_on_disk(); });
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
        // Valid, but the engine could not save it.
        {{}, [](config::Config& c) { c.brightness = 10; },
         "Belegung nicht gespeichert: config.toml lässt sich nicht schreiben: Keine Berechtigung"},
        // Made while the file had an error, which an editor then fixed: valid,
        // but the question about the file waits.
        {"Zeile 3: kaputt", [](config::Config& c) { c.brightness = 10; },
         "Die Config-Datei wurde außerhalb geändert – deine Änderungen sind noch nicht gespeichert."},
    };
    for (const Case& c : cases) {
        WindowFixture f(two_pages(), c.file_error);
        f.frame([&](SettingsWindow& w) { c.edit(w.config); });
        if (c.want && c.want->starts_with("Belegung nicht gespeichert")) {
            f.engine.report_failed(f.engine.take_commands(), "config.toml lässt sich nicht schreiben: Keine Berechtigung");
            f.frame();
        }
        if (c.want && c.want->starts_with("Die Config-Datei wurde außerhalb")) {
            f.engine.publish([](engine::SharedState& s) {
                s.reloaded_config = edited_on_disk();
                s.config_error_changes = 1;
            });
            f.frame();
            ASSERT_TRUE(f.window->reload_in_question);
        }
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

// ---------------------------------------------------------------- reloads

void reload(WindowFixture& f, config::Config disk = edited_on_disk()) {
    f.engine.publish([&](engine::SharedState& s) {
        s.reloaded_config = std::move(disk);
        ++s.reloaded_config_changes;
        s.saved_config.reset();
    });
}

// The question about a reload is shown in the last frame.
bool reload_question_shown(const WindowFixture& f) {
    return f.item("reload-take").has_value() && f.item("reload-keep").has_value();
}

struct ReloadFixture : WindowFixture {
    explicit ReloadFixture(config::Config cfg = two_pages(), std::optional<std::string> error = {})
        : WindowFixture(std::move(cfg), std::move(error)) {
        headless.ui->note_items = true;
        frame();
    }
    // Two frames: the dialog is measured in the first and shown in the second.
    void settle() {
        frame();
        frame();
    }
};

// With nothing unsaved the file is taken as it is, without a word, and
// nothing goes back to the engine.
TEST(Reloading, WithNothingUnsavedTheFileIsTakenSilently) {
    struct Case {
        const char* what;
        std::function<void(ReloadFixture&)> before;
        config::Config disk;
    };
    auto brighter = [](SettingsWindow& w) { w.config.brightness = 10; };
    const Case cases[] = {
        {"nothing changed", [](ReloadFixture&) {}, edited_on_disk()},
        {"a change, saved",
         [&](ReloadFixture& f) {
             f.frame(brighter);
             f.engine.report_saved(f.engine.take_commands());
             f.frame();
         },
         edited_on_disk()},
        // The engine saved, then reloaded, which cleared its report of the
        // save: the window sees both at once.
        {"a change saved, the report cleared by the reload",
         [&](ReloadFixture& f) {
             f.frame(brighter);
             f.engine.report_saved(f.engine.take_commands());
             f.engine.publish([](engine::SharedState& s) { s.saved_config.reset(); });
         },
         edited_on_disk()},
        // The file now says what the window has.
        {"an invalid change the file now holds too", [](ReloadFixture& f) { f.frame(unsavable_edit); },
         [] {
             config::Config c = two_pages();
             unsavable_edit_of(c);
             return c;
         }()},
        {"a file fixed in the editor, nothing changed in the window", [](ReloadFixture& f) {
             f.engine.publish([](engine::SharedState& s) {
                 s.config_error = "Fehler in der Config /x: kaputt";
                 s.config_error_changes = 1;
             });
             f.frame();
         },
         edited_on_disk()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReloadFixture f;
        c.before(f);
        f.engine.take_commands();
        config::Config disk = c.disk;
        f.engine.publish([&](engine::SharedState& s) {
            s.reloaded_config = disk;
            if (s.config_error) {
                s.config_error.reset();
                ++s.config_error_changes;
            }
        });
        f.settle();
        EXPECT_EQ(f.window->config, disk);
        EXPECT_FALSE(reload_question_shown(f));
        EXPECT_FALSE(f.window->config_error);
        EXPECT_FALSE(unsaved_changes(*f.window));
        EXPECT_EQ(count_apply(f.engine.take_commands()), 0u);
    }
}

// Changes the file does not hold stay over a reload, and the question asks
// which of the two stays: the file (the changes are dropped, nothing is
// sent), or the window's changes (sent at once when they may be saved, else
// as soon as they may).
TEST(Reloading, UnsavedChangesStayAndTheQuestionAsks) {
    enum class Kind { Invalid, SaveFailed, MadeWhileTheFileHadAnError };
    struct Case {
        Kind kind;
        bool keep;
    };
    const char* names[] = {"an invalid change", "a change whose save failed", "a change made while the file had an error"};
    for (Kind kind : {Kind::Invalid, Kind::SaveFailed, Kind::MadeWhileTheFileHadAnError}) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", names[int(kind)], keep ? "kept" : "the file taken"));
            std::optional<std::string> error;
            if (kind == Kind::MadeWhileTheFileHadAnError) error = "Fehler in der Config /x: kaputt";
            ReloadFixture f(error ? config::Config{} : two_pages(), error);
            switch (kind) {
                case Kind::Invalid: f.frame(unsavable_edit); break;
                case Kind::SaveFailed:
                    f.frame([](SettingsWindow& w) { w.config.keys["1"].label = "Neu"; });
                    f.engine.report_failed(f.engine.take_commands(), "keine Berechtigung");
                    break;
                case Kind::MadeWhileTheFileHadAnError:
                    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
                    break;
            }
            f.engine.take_commands();
            const config::Config mine = f.window->config;
            f.engine.publish([&](engine::SharedState& s) {
                s.reloaded_config = edited_on_disk();
                if (error) {
                    s.config_error.reset();
                    s.config_error_changes = 2;
                }
            });
            f.settle();
            ASSERT_TRUE(reload_question_shown(f));
            EXPECT_EQ(f.window->config, mine);
            EXPECT_FALSE(f.window->config_error);  // the file loads now
            EXPECT_TRUE(unsaved_changes(*f.window));
            EXPECT_EQ(count_apply(f.engine.take_commands()), 0u);

            f.click(f.item(keep ? "reload-keep" : "reload-take")->GetCenter());
            f.settle();
            EXPECT_FALSE(reload_question_shown(f));
            auto sent = f.engine.take_commands();
            if (!keep) {
                EXPECT_EQ(f.window->config, edited_on_disk());
                EXPECT_EQ(count_apply(sent), 0u);
                EXPECT_FALSE(unsaved_changes(*f.window));
                continue;
            }
            EXPECT_EQ(f.window->config, mine);
            EXPECT_TRUE(unsaved_changes(*f.window));
            if (kind == Kind::Invalid) {
                EXPECT_EQ(count_apply(sent), 0u);
                // Made valid: sent in that frame.
                f.frame([](SettingsWindow& w) { w.config.pages[0].name = "Code 2"; });
                sent = f.engine.take_commands();
            }
            ASSERT_EQ(count_apply(sent), 1u);
            EXPECT_EQ(*std::get<engine::command::ApplyConfig>(sent[0]).config, f.window->config);
            EXPECT_FALSE(std::get<engine::command::ApplyConfig>(sent[0]).overwrite_faulty_file);
        }
    }
}

// The window's change was saved, then the engine found that the save went
// over an outside change (a program still writing the file) and offers that
// text, read from the copy that keeps it. Nothing is unsaved as the window
// knew it, yet its change is not in that text: the question asks. Taking
// the text sends it (the file holds the window's saved text); keeping the
// change sends that once more.
TEST(Reloading, AnOutsideChangeASaveWentOverIsAskedAboutAndTakenItIsSaved) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "the file taken");
        ReloadFixture f;
        f.frame([](SettingsWindow& w) { w.config.keys["1"].label = "Neu"; });
        f.engine.report_saved(f.engine.take_commands());
        f.frame();
        ASSERT_FALSE(unsaved_changes(*f.window));
        const config::Config mine = f.window->config;
        publish_reload_from_copy(f.engine, edited_on_disk());
        f.settle();
        ASSERT_TRUE(reload_question_shown(f));
        EXPECT_EQ(f.window->config, mine);
        EXPECT_TRUE(unsaved_changes(*f.window));
        EXPECT_EQ(count_apply(f.engine.take_commands()), 0u);

        f.click(f.item(keep ? "reload-keep" : "reload-take")->GetCenter());
        f.settle();
        EXPECT_FALSE(reload_question_shown(f));
        const config::Config expected = keep ? mine : edited_on_disk();
        EXPECT_EQ(f.window->config, expected);
        auto sent = f.engine.take_commands();
        ASSERT_EQ(count_apply(sent), 1u);
        EXPECT_EQ(*std::get<engine::command::ApplyConfig>(sent[0]).config, expected);
    }
}

// The text taken from the copy goes to the engine; the file holds the
// window's earlier save until the engine reports the text saved. Until then
// it is unsaved like any change: a failed save is pinned with its reason,
// and quitting asks (also when the engine answers without a save). Once
// saved, nothing is left and quitting goes ahead.
TEST(Reloading, ATextTakenFromACopyIsUnsavedUntilItIsSaved) {
    enum class Answer { Saved, Failed, Refused };
    struct Case {
        const char* what;
        Answer answer;
    };
    const Case cases[] = {
        {"saved", Answer::Saved},
        {"the save failed", Answer::Failed},
        {"refused without a save", Answer::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuitFixture f(false);
        f.frame([](SettingsWindow& w) { w.config.keys["1"].label = "Neu"; });
        f.engine.report_saved(f.engine.take_commands());
        f.frame();
        publish_reload_from_copy(f.engine, edited_on_disk());
        f.frame();
        f.frame();
        ASSERT_TRUE(f.click_item("reload-take"));
        f.frame();
        ASSERT_EQ(f.window->config, edited_on_disk());
        auto sent = f.engine.take_commands();
        ASSERT_EQ(count_apply(sent), 1u);
        EXPECT_TRUE(unsaved_changes(*f.window)) << "not answered yet";

        const std::string why = "config.toml lässt sich nicht schreiben: Datenträger voll";
        switch (c.answer) {
            case Answer::Saved: f.engine.report_saved(sent); break;
            case Answer::Failed: f.engine.report_failed(sent, why); break;
            case Answer::Refused: f.engine.report_refused(sent); break;
        }
        f.frame();
        f.frame();
        const bool saved = c.answer == Answer::Saved;
        EXPECT_EQ(unsaved_changes(*f.window), !saved);
        if (c.answer == Answer::Failed) {
            EXPECT_TRUE(f.item("save-error"));
            EXPECT_EQ(not_saved_text(*f.window), "Belegung nicht gespeichert: " + why);
        }
        if (saved) {
            EXPECT_FALSE(f.item("save-error"));
            EXPECT_EQ(not_saved_text(*f.window), std::nullopt);
        }

        f.quit(QuitBy::Close);
        f.frame();
        EXPECT_EQ(f.question_shown(), !saved);
        EXPECT_EQ(f.headless.host.cancelled, saved ? 0 : 1);
        EXPECT_EQ(f.headless.host.close, saved) << "the close goes ahead";
        EXPECT_EQ(f.window->config, edited_on_disk()) << "the taken text stays in the window";
    }
}

// The writer wrote on into the copy while the question was open: the newer
// text is asked about, and the file still holds the window's save. Taken,
// its save failed (the file was read-only); the file made writable again is
// reloaded with that save's text: nothing changed outside, nothing is
// asked, and the taken text goes to the engine once more.
TEST(Reloading, ATextTakenFromACopyStandsOnTheFilesText) {
    ReloadFixture f;
    f.frame([](SettingsWindow& w) { w.config.keys["1"].label = "Neu"; });
    f.engine.report_saved(f.engine.take_commands());
    f.frame();
    const config::Config mine = f.window->config;
    config::Config newer = edited_on_disk();
    newer.brightness = 90;
    for (const config::Config& copy : {edited_on_disk(), newer}) {
        publish_reload_from_copy(f.engine, copy);
        f.settle();
        ASSERT_TRUE(reload_question_shown(f));
    }
    f.click(f.item("reload-take")->GetCenter());
    f.settle();
    ASSERT_EQ(f.window->config, newer);
    f.engine.report_failed(f.engine.take_commands(), "schreibgeschützt");
    f.frame();

    f.engine.publish([&](engine::SharedState& s) {
        s.reloaded_config = mine;
        s.reloaded_from_copy = false;
        ++s.reloaded_config_changes;
        s.saved_config.reset();
    });
    f.settle();
    EXPECT_FALSE(reload_question_shown(f));
    EXPECT_EQ(f.window->config, newer);
    EXPECT_TRUE(unsaved_changes(*f.window));
    auto sent = f.engine.take_commands();
    ASSERT_EQ(count_apply(sent), 1u);
    EXPECT_EQ(*std::get<engine::command::ApplyConfig>(sent[0]).config, newer);
}

// The window's change went to the engine, whose save found the file changed
// outside and kept that change in a copy: the copy holds the very text the
// window shows. Nothing is asked, and as taken it would be, the text goes
// to the file: unsaved until the engine reports it saved, then nothing is.
TEST(Reloading, ACopyThatHoldsTheWindowsTextIsSentToTheFile) {
    ReloadFixture f;
    f.frame([](SettingsWindow& w) { w.config = edited_on_disk(); });
    f.engine.report_refused(f.engine.take_commands());
    f.frame();
    publish_reload_from_copy(f.engine, edited_on_disk());
    f.settle();
    EXPECT_FALSE(reload_question_shown(f));
    EXPECT_EQ(f.window->config, edited_on_disk());
    EXPECT_TRUE(unsaved_changes(*f.window));
    auto sent = f.engine.take_commands();
    ASSERT_EQ(count_apply(sent), 1u);
    EXPECT_EQ(*std::get<engine::command::ApplyConfig>(sent[0]).config, edited_on_disk());
    f.engine.report_saved(sent);
    f.settle();
    EXPECT_FALSE(unsaved_changes(*f.window));
}

// Asked about a copy's text, the user keeps the window's: the file holds
// what it held before the copy, not the copy's text. The window's save
// fails; an edit that makes the window's text the copy's is unsaved still.
TEST(Reloading, KeptOverACopyTheFileHoldsWhatItHeld) {
    ReloadFixture f;
    f.frame([](SettingsWindow& w) { w.config.keys["1"].label = "Neu"; });
    f.engine.report_saved(f.engine.take_commands());
    f.frame();
    publish_reload_from_copy(f.engine, edited_on_disk());
    f.settle();
    ASSERT_TRUE(reload_question_shown(f));
    f.click(f.item("reload-keep")->GetCenter());
    f.settle();
    f.engine.report_failed(f.engine.take_commands(), "schreibgeschützt");
    f.frame();
    f.frame([](SettingsWindow& w) { w.config = edited_on_disk(); });
    f.frame();
    EXPECT_TRUE(unsaved_changes(*f.window));
}

// A change whose save failed (the file was read-only), then the file made
// writable: its stamp changed, so the engine reloads it — the same text the
// window knows it holds. Nothing changed outside: no question; the change
// goes to the engine once more, which saves it now.
TEST(Reloading, AFileThatHoldsWhatItHeldAsksNothing) {
    ReloadFixture f;
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    f.engine.report_failed(f.engine.take_commands(), "schreibgeschützt");
    f.frame();
    reload(f, two_pages());
    f.settle();
    EXPECT_FALSE(reload_question_shown(f));
    EXPECT_EQ(f.window->config.brightness, 10);
    auto sent = f.engine.take_commands();
    ASSERT_EQ(count_apply(sent), 1u);
    EXPECT_EQ(*std::get<engine::command::ApplyConfig>(sent[0]).config, f.window->config);
    EXPECT_TRUE(unsaved_changes(*f.window));
    f.engine.report_saved(sent);
    f.frame();
    EXPECT_FALSE(unsaved_changes(*f.window));
    EXPECT_FALSE(f.item("save-error"));
}

// The question needs an answer: Escape and a click beside it leave it open.
TEST(Reloading, TheQuestionNeedsAnAnswer) {
    ReloadFixture f;
    f.frame(unsavable_edit);
    reload(f);
    f.settle();
    ASSERT_TRUE(reload_question_shown(f));
    f.headless.key(ImGuiKey_Escape, true);
    f.frame();
    f.headless.key(ImGuiKey_Escape, false);
    f.click(ImVec2(100, 100));
    f.settle();
    EXPECT_TRUE(reload_question_shown(f));
    EXPECT_EQ(f.window->config.pages[0].name, "Medien");
}

// Another reload while the question is open: the question is about the
// newest file; one that holds what the window has ends it without a word.
TEST(Reloading, ANewerReloadReplacesTheOneAskedAbout) {
    ReloadFixture f;
    f.frame(unsavable_edit);
    reload(f);
    f.settle();
    config::Config newer = edited_on_disk();
    newer.brightness = 90;
    reload(f, newer);
    f.settle();
    ASSERT_TRUE(reload_question_shown(f));
    f.click(f.item("reload-take")->GetCenter());
    EXPECT_EQ(f.window->config, newer);

    ReloadFixture g;
    g.frame(unsavable_edit);
    reload(g);
    g.settle();
    config::Config same = g.window->config;
    reload(g, same);
    g.settle();
    EXPECT_FALSE(reload_question_shown(g));
    EXPECT_EQ(g.window->config, same);
    EXPECT_FALSE(unsaved_changes(*g.window));
}

// While the question is open the file breaks again: what was reloaded is no
// longer what the file holds, and there is nothing left to choose. The
// window's configuration stays.
TEST(Reloading, TheQuestionEndsWhenTheFileBreaksAgain) {
    ReloadFixture f;
    f.frame(unsavable_edit);
    reload(f);
    f.settle();
    ASSERT_TRUE(reload_question_shown(f));
    f.engine.publish([](engine::SharedState& s) {
        s.config_error = "Fehler in der Config /x: wieder kaputt";
        s.config_error_changes = 1;
    });
    f.settle();
    EXPECT_FALSE(reload_question_shown(f));
    EXPECT_EQ(f.window->config_error, "Fehler in der Config /x: wieder kaputt");
    EXPECT_EQ(f.window->config.pages[0].name, "Medien");
    EXPECT_TRUE(unsaved_changes(*f.window));
}

// Key 1's label typed into ("A", "B": two changes sent); the engine answers
// some of them, reloads an editor's change, then answers the rest, and
// the window types "C" in between. The engine takes one change at a time
// between its looks at the file: until it has answered every change sent,
// the window cannot know what the file holds, and waits without a word —
// the field keeps its focus and its keys. A change saved after the reload
// wrote over it (the editor's text went to a copy): the window keeps its
// own, with nothing unsaved. None saved after it: the file holds the
// editor's change, the window's are unsaved, and the question asks.
TEST(Reloading, AReloadWaitsForTheAnswersToTheChangesSentBeforeIt) {
    enum class Answer { Saved, Failed, Refused };
    struct Case {
        const char* what;
        bool first_saved_before_the_reload;
        Answer rest;
        bool question;
    };
    const Case cases[] = {
        {"all saved after the reload", false, Answer::Saved, false},
        {"one saved before the reload, the rest after it", true, Answer::Saved, false},
        {"none saved", false, Answer::Failed, true},
        {"one saved before the reload, the rest not", true, Answer::Failed, true},
        {"all refused", false, Answer::Refused, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReloadFixture f;
        f.window->selected_control = config::ControlId{config::ControlKind::Key, 0};
        ASSERT_TRUE(f.click_item("label"));
        auto type = [&](const char* text) {
            f.headless.type(text);
            f.frame();
        };
        type("A");
        const auto first = f.engine.take_commands();
        type("B");
        auto rest = f.engine.take_commands();
        ASSERT_EQ(count_apply(first), 1u);
        ASSERT_EQ(count_apply(rest), 1u);
        if (c.first_saved_before_the_reload) {
            f.engine.report_saved(first);
        } else {
            rest.insert(rest.begin(), first.begin(), first.end());
        }
        f.engine.publish([](engine::SharedState& s) {
            s.reloaded_config = edited_on_disk();
            s.saved_config.reset();
        });
        f.settle();
        EXPECT_FALSE(reload_question_shown(f));
        EXPECT_TRUE(GImGui->ActiveId != 0 && GImGui->ActiveId == GImGui->InputTextState.ID) << "the field kept its focus";
        type("C");
        for (const auto& cmd : f.engine.take_commands()) rest.push_back(cmd);
        EXPECT_EQ(count_apply(rest), c.first_saved_before_the_reload ? 2u : 3u);
        const std::string mine = "LauterABC";
        EXPECT_EQ(f.window->config.keys.at("1").label, mine);
        f.settle();
        EXPECT_FALSE(reload_question_shown(f)) << "still waiting";
        switch (c.rest) {
            case Answer::Saved: f.engine.report_saved(rest); break;
            case Answer::Failed: f.engine.report_failed(rest, "keine Berechtigung"); break;
            case Answer::Refused: f.engine.report_refused(rest); break;
        }
        f.settle();
        EXPECT_EQ(reload_question_shown(f), c.question);
        EXPECT_EQ(f.window->config.keys.at("1").label, mine);
        EXPECT_EQ(f.window->config.brightness, two_pages().brightness);
        EXPECT_EQ(unsaved_changes(*f.window), c.question);
        if (c.question) {
            f.click(f.item("reload-take")->GetCenter());
            f.settle();
            EXPECT_EQ(f.window->config, edited_on_disk());
        }
    }
}

// Every reason why nothing is saved is named, each once, on a line of its
// own: an invalid value beside a change of the file outside (waiting for
// the question, or found by a save whose reload has not come yet), beside a
// save that failed. An outside change found by a save is named as the
// change it is, not as a save to try again.
TEST(Unsaved, EveryReasonIsNamedOnce) {
    enum class Outcome { None, Failed, Outside };
    struct Case {
        const char* what;
        Outcome outcome;  // of a valid change sent first
        bool reload;
        bool invalid;
        std::string want;
    };
    const std::string invalid = "Den Seitennamen „Medien“ gibt es doppelt – solange wird nichts gespeichert.";
    const std::string waits =
        "Die Config-Datei wurde außerhalb geändert – deine Änderungen sind noch nicht gespeichert.";
    const std::string failed = "Belegung nicht gespeichert: config.toml lässt sich nicht schreiben";
    const Case cases[] = {
        {"an invalid value and the question about a reload", Outcome::None, true, true, invalid + "\n" + waits},
        {"an outside change a save found, its reload not yet come", Outcome::Outside, false, false, waits},
        {"an invalid value and an outside change a save found", Outcome::Outside, false, true, invalid + "\n" + waits},
        {"an outside change a save found, and its reload", Outcome::Outside, true, false, waits},
        {"an invalid value and a failed save", Outcome::Failed, false, true, invalid + "\n" + failed},
        {"a failed save and the question about a reload", Outcome::Failed, true, false, failed + "\n" + waits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReloadFixture f;
        if (c.outcome != Outcome::None) {
            f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
            const auto sent = f.engine.take_commands();
            ASSERT_EQ(count_apply(sent), 1u);
            if (c.outcome == Outcome::Failed) {
                f.engine.report_failed(sent, "config.toml lässt sich nicht schreiben");
            } else {
                f.engine.report_changed_outside(sent);
            }
            f.frame();
        }
        if (c.invalid) f.frame(unsavable_edit);
        if (c.reload) {
            reload(f);
            f.settle();
            ASSERT_TRUE(reload_question_shown(f));
        }
        EXPECT_EQ(not_saved_text(*f.window), c.want);
    }
}

// The quit question names every reason, each on its own line.
TEST(Quitting, TheQuestionNamesEveryReason) {
    QuitFixture f(true);
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    f.engine.report_changed_outside(f.engine.take_commands());
    f.frame(unsavable_edit);
    f.quit(QuitBy::Menu);
    f.frame();
    ASSERT_TRUE(f.question_shown());
    const std::optional<std::string> why = not_saved_text(*f.window);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("gibt es doppelt"), std::string::npos) << *why;
    EXPECT_NE(why->find("\nDie Config-Datei wurde außerhalb geändert"), std::string::npos) << *why;

    // What the open dialog draws: its title and each reason.
    f.frame();
    const auto without_blanks = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (c != ' ' && c != '\n') out += c;
        }
        return out;
    };
    const std::string shown = f.headless.glyphs_in("quit_question");
    EXPECT_NE(shown.find(without_blanks("Änderungen nicht gespeichert")), std::string::npos) << shown;
    size_t start = 0;
    for (size_t end = 0; end != std::string::npos; start = end + 1) {
        end = why->find('\n', start);
        const std::string reason = without_blanks(why->substr(start, end - start));
        EXPECT_NE(shown.find(reason), std::string::npos) << reason << " not in " << shown;
    }
}

// Every change carries the count of the engine's reloads the window has
// shown: none held aside while changes sent before it wait for their
// answers. A decided reload counts before the change it sends itself.
TEST(Reloading, EveryChangeCarriesTheReloadsTheWindowShowed) {
    const auto shown_with = [](const std::vector<engine::GuiCommand>& cmds) {
        std::vector<uint64_t> counts;
        for (const auto& c : cmds) {
            if (auto* apply = std::get_if<engine::command::ApplyConfig>(&c)) counts.push_back(apply->reloads_shown);
        }
        return counts;
    };
    ReloadFixture f;
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    auto sent = f.engine.take_commands();
    EXPECT_EQ(shown_with(sent), (std::vector<uint64_t>{0}));
    f.engine.report_saved(sent);
    f.frame();

    // Adopted silently: shown.
    reload(f, edited_on_disk());
    f.settle();
    ASSERT_EQ(f.window->config, edited_on_disk());
    f.frame([](SettingsWindow& w) { w.config.brightness = 20; });
    sent = f.engine.take_commands();
    EXPECT_EQ(shown_with(sent), (std::vector<uint64_t>{1}));

    // Held aside while that change waits for its answer: not shown yet.
    config::Config disk = edited_on_disk();
    disk.keys["3"].label = "Extern";
    reload(f, disk);
    f.frame();
    f.frame([](SettingsWindow& w) { w.config.brightness = 40; });
    auto more = f.engine.take_commands();
    EXPECT_EQ(shown_with(more), (std::vector<uint64_t>{1}));
    sent.insert(sent.end(), more.begin(), more.end());
    f.engine.report_changed_outside(sent);
    f.settle();
    ASSERT_TRUE(reload_question_shown(f));
    EXPECT_FALSE(f.item("save-retry")) << "the question decides";
    f.click(f.item("reload-keep")->GetCenter());
    f.frame();
    sent = f.engine.take_commands();
    EXPECT_EQ(shown_with(sent), (std::vector<uint64_t>{2}));

    // A file that holds what the window knew it held: the change goes again
    // at once, as made on that reload.
    f.engine.report_changed_outside(sent);
    f.frame();
    reload(f, disk);
    f.settle();
    EXPECT_FALSE(reload_question_shown(f));
    sent = f.engine.take_commands();
    EXPECT_EQ(shown_with(sent), (std::vector<uint64_t>{3}));
}

// ---------------------------------------------------------------- notices

constexpr Section kAllSections[] = {Section::Belegung, Section::Audio, Section::Dienste, Section::Geraet,
                                    Section::Allgemein};

// A failed save stays pinned at the top of every section until a save
// succeeds, with its reason; "Erneut speichern" sends the window's
// configuration once more.
TEST(Notices, AFailedSaveIsPinnedInEverySectionUntilASaveSucceeds) {
    for (Section section : kAllSections) {
        SCOPED_TRACE(int(section));
        ReloadFixture f;
        f.window->section = section;
        f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
        f.engine.take_commands();
        f.frame();
        EXPECT_FALSE(f.item("save-error"));
        f.engine.publish([](engine::SharedState& s) { s.save_error = "config.toml lässt sich nicht schreiben"; });
        f.frame();
        auto notice = f.item("save-error");
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->Min.y, 34.0f);
        EXPECT_EQ(notice->Min.x, 214.0f + 24.0f);
        EXPECT_EQ(f.window->save_error, "config.toml lässt sich nicht schreiben");
        auto retry = f.item("save-retry");
        ASSERT_TRUE(retry);
        EXPECT_TRUE(notice->Contains(*retry));
        f.click(retry->GetCenter());
        auto sent = f.engine.take_commands();
        ASSERT_EQ(count_apply(sent), 1u);
        EXPECT_EQ(*std::get<engine::command::ApplyConfig>(sent[0]).config, f.window->config);
        EXPECT_TRUE(f.item("save-error"));  // until the engine says otherwise
        f.engine.report_saved(sent);
        f.engine.publish([](engine::SharedState& s) { s.save_error.reset(); });
        f.frame();
        EXPECT_FALSE(f.item("save-error"));
        EXPECT_FALSE(unsaved_changes(*f.window));
    }
}

// The engine keeps its save error until a save succeeds. Once the window's
// configuration is the file's again — the change taken back (its save
// failed too: the file held it already), or the file taken at a reload —
// there is nothing unsaved to warn about: no notice, no retry, no reason in
// the quit question.
TEST(Notices, AFailedSaveIsShownOnlyWhileTheEditsDifferFromTheFile) {
    struct Case {
        const char* what;
        std::function<void(ReloadFixture&)> back_to_the_file;
    };
    const Case cases[] = {
        {"the change taken back",
         [](ReloadFixture& f) {
             f.frame([](SettingsWindow& w) { w.config.brightness = two_pages().brightness; });
             f.engine.report_failed(f.engine.take_commands(), "keine Berechtigung");
         }},
        {"the file taken at a reload",
         [](ReloadFixture& f) {
             reload(f);
             f.settle();
             ASSERT_TRUE(reload_question_shown(f));
             f.click(f.item("reload-take")->GetCenter());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReloadFixture f;
        f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
        f.engine.report_failed(f.engine.take_commands(), "keine Berechtigung");
        f.frame();
        ASSERT_TRUE(f.item("save-error"));
        ASSERT_EQ(not_saved_text(*f.window), "Belegung nicht gespeichert: keine Berechtigung");
        c.back_to_the_file(f);
        f.settle();
        EXPECT_EQ(f.window->save_error, "keine Berechtigung");  // the engine's, as it stands
        EXPECT_FALSE(f.item("save-error"));
        EXPECT_FALSE(f.item("save-retry"));
        EXPECT_EQ(not_saved_text(*f.window), std::nullopt);
        EXPECT_FALSE(unsaved_changes(*f.window));
    }
}

// A save that found the file changed outside is pinned without a retry:
// the file's text comes as a reload, and the question about it decides.
// Taken, nothing is unsaved and the notice goes.
TEST(Notices, ASaveThatFoundAnOutsideChangeIsNotTriedAgain) {
    ReloadFixture f;
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    f.engine.report_changed_outside(f.engine.take_commands());
    f.frame();
    ASSERT_TRUE(f.item("save-error"));
    EXPECT_FALSE(f.item("save-retry"));
    EXPECT_TRUE(f.window->save_error_outside);
    reload(f);
    f.settle();
    ASSERT_TRUE(reload_question_shown(f));
    f.click(f.item("reload-take")->GetCenter());
    f.settle();
    EXPECT_FALSE(f.item("save-error"));
    EXPECT_FALSE(unsaved_changes(*f.window));
    EXPECT_EQ(count_apply(f.engine.take_commands()), 0u);
}

// The notice of a copy begins "Gespeichert.": a save that fails after it
// ends it, so that it never stands beside "Belegung nicht gespeichert".
TEST(Notices, AFailedSaveEndsTheNoticeOfACopy) {
    ReloadFixture f;
    f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
    f.engine.report_saved(f.engine.take_commands());
    f.engine.publish([](engine::SharedState& s) {
        s.save_copy = "/Users/anna/.config/vestrel/config.vor-speichern-2026-12-17-195755.toml";
        s.save_copy_changes = 1;
    });
    f.frame();
    ASSERT_TRUE(f.item("copy-notice"));
    f.frame([](SettingsWindow& w) { w.config.brightness = 20; });
    f.engine.report_failed(f.engine.take_commands(), "kein Platz");
    f.frame();
    EXPECT_TRUE(f.item("save-error"));
    EXPECT_FALSE(f.item("copy-notice"));
    EXPECT_FALSE(f.window->copy_notice);
    f.frame();
    EXPECT_FALSE(f.item("copy-notice")) << "not back in the next frame";
}

// The retry sends nothing the window would not send by itself: not while
// the configuration fails its checks, not while the file has an error.
TEST(Notices, TheRetryWaitsForASavableConfiguration) {
    for (bool file_error : {false, true}) {
        SCOPED_TRACE(file_error ? "the file has an error" : "an invalid change");
        ReloadFixture f;
        f.frame([](SettingsWindow& w) { w.config.brightness = 10; });
        f.engine.publish([](engine::SharedState& s) { s.save_error = "kein Platz"; });
        if (file_error) {
            f.engine.publish([](engine::SharedState& s) {
                s.config_error = "Fehler in der Config /x: kaputt";
                s.config_error_changes = 1;
            });
        } else {
            f.frame(unsavable_edit);
        }
        f.frame();
        f.engine.take_commands();
        ASSERT_TRUE(f.item("save-retry"));
        f.click(f.item("save-retry")->GetCenter());
        EXPECT_EQ(count_apply(f.engine.take_commands()), 0u);
    }
}

// Each new copy a save kept is named with its full path at the top of every
// section until the user dismisses it or a newer copy replaces it; a copy
// dismissed does not come back.
TEST(Notices, EachNewCopyIsNamedInEverySectionUntilDismissed) {
    const std::filesystem::path first = "/Users/anna/.config/vestrel/config.vor-speichern-2026-12-17-195755.toml";
    const std::filesystem::path second = "/Users/anna/.config/vestrel/config.vor-speichern-2026-12-17-201012.toml";
    for (Section section : kAllSections) {
        SCOPED_TRACE(int(section));
        ReloadFixture f;
        f.window->section = section;
        f.frame();
        EXPECT_FALSE(f.item("copy-notice"));
        f.engine.publish([&](engine::SharedState& s) {
            s.save_copy = first;
            s.save_copy_changes = 1;
        });
        f.frame();
        ASSERT_TRUE(f.item("copy-notice"));
        EXPECT_EQ(f.item("copy-notice")->Min.y, 34.0f);
        EXPECT_EQ(f.window->copy_notice, first);
        f.frame();
        f.click(f.item("copy-notice-dismiss")->GetCenter());
        f.frame();
        EXPECT_FALSE(f.item("copy-notice"));
        f.engine.publish([](engine::SharedState&) {});
        f.frame();
        EXPECT_FALSE(f.item("copy-notice"));
        f.engine.publish([&](engine::SharedState& s) {
            s.save_copy = second;
            s.save_copy_changes = 2;
        });
        f.frame();
        ASSERT_TRUE(f.item("copy-notice"));
        EXPECT_EQ(f.window->copy_notice, second);
        // A newer one replaces the one shown.
        f.engine.publish([&](engine::SharedState& s) {
            s.save_copy = first;
            s.save_copy_changes = 3;
        });
        f.frame();
        EXPECT_EQ(f.window->copy_notice, first);
        EXPECT_EQ(std::count_if(f.headless.ui->items.begin(), f.headless.ui->items.end(),
                                [](const auto& item) { return item.first == "copy-notice"; }),
                  1);
    }
}

}  // namespace
}  // namespace vestrel::gui
