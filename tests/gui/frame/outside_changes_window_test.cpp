// The real window beside an editor, under Xvfb with X input (xdotool) and
// the real engine saving the real file: text fields whose text the program
// replaced (a cleared key, a reload) and Ctrl+Z in them, typing on through a
// reload that left the field's text alone, unsaved changes when the file
// changes on disk, a key typed right after an editor's save, an editor's
// save in place caught half-way, a save that failed on a read-only file and
// its retry, and an appearance changed in the file. Each test checks the file the
// engine wrote. (Run under AddressSanitizer: a field that replayed the old
// text's undo history there would write outside its text.)
#include "config/store.hpp"
#include "gui/frame/run_gui.hpp"
#include "gui/frame/unsaved.hpp"

#include "gui_test_support.hpp"
#include "real_engine.hpp"
#include "window_on_file.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"
#if !defined(__APPLE__)
#include "x_client.hpp"
#endif

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using test::click;
using test::click_item;
using test::field_active;
using test::item;
using test::pixel;
using test::Script;

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file another program wrote beside the configuration that holds `text`
// (the copy the engine keeps of bytes it saved over).
bool some_copy_holds(const fs::path& dir, const std::string& text) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "config.toml" && read_file(entry.path()) == text) return true;
    }
    return false;
}

std::optional<std::string> label_in_file(const fs::path& file, const char* key) {
    auto cfg = config::load_config(file);
    if (!cfg || !cfg->keys.contains(key)) return std::nullopt;
    return cfg->keys.at(key).label;
}

// A step: once a text field has the focus, the keys (xdotool's commands).
std::function<bool(FrameView&)> keys_into_the_field(std::string keys) {
    return [keys = std::move(keys)](FrameView&) {
        if (!field_active()) return false;
        run("xdotool " + keys);
        return true;
    };
}

struct BesideAnEditor : test::WindowOnFile {
    // The engine has no controller: it searches and looks at the file after
    // every search.
    const char* folder_kind() const override { return "beside"; }

    // Writes the file as an editor saves it.
    void edit_file(const std::string& text) const { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; }

    // A click where nothing reacts: the sidebar's title.
    static bool click_beside(const FrameView& v) {
        click(v, ImVec2(60, 48));
        return true;
    }
};

const char* kNotes = R"(appearance = "dark"
brightness = 60

[keys.1]
label = "Hallo Welt"
action = { type = "volume", delta = 5 }

[keys.2]
label = "Notizen"
action = { type = "mic_mute" }
)";

// Key 2's label typed into, left, the key cleared with "Taste leeren", the
// label clicked again, Ctrl+Z, then "Hi": the undo finds nothing of the old
// text, and the file holds "Hi".
TEST_F(BesideAnEditor, UndoInALabelAfterTheKeyWasClearedFindsNothingOld) {
    Script script;
    run_window(kNotes, [&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 1};
        return script(v, {
            [&](FrameView& v) { return click_item(v, "label", 4); },
            keys_into_the_field("key End type XYZ"),
            [&](FrameView& v) {
                if (v.window.config.keys.at("2").label != "NotizenXYZ") return false;
                return click_beside(v);
            },
            [&](FrameView& v) { return !field_active() && click_item(v, "clear-key"); },
            [&](FrameView& v) { return !v.window.config.keys.contains("2") && click_item(v, "label", 4); },
            keys_into_the_field("key ctrl+z type Hi"),
            [&](FrameView&) { return label_in_file(file, "2") == "Hi"; },
        });
    });
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    ASSERT_TRUE(saved->keys.contains("2"));
    EXPECT_EQ(saved->keys.at("2").label, "Hi");
    EXPECT_FALSE(saved->keys.at("2").action);  // cleared: only the new label
    EXPECT_EQ(saved->keys.at("1").label, "Hallo Welt");
}

// "123" typed after "Hallo Welt" and saved; the editor changes the label to
// "Extern"; the field clicked again, Ctrl+Z, "!": the file holds "Extern!".
TEST_F(BesideAnEditor, UndoInALabelAReloadReplacedFindsNothingOld) {
    Script script;
    run_window(kNotes, [&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 0};
        return script(v, {
            [&](FrameView& v) { return click_item(v, "label", 4); },
            keys_into_the_field("key End type 123"),
            [&](FrameView& v) { return label_in_file(file, "1") == "Hallo Welt123" && click_beside(v); },
            [&](FrameView&) {
                if (field_active()) return false;
                std::string text = read_file(file);
                text.replace(text.find("Hallo Welt123"), 13, "Extern");
                edit_file(text);
                return true;
            },
            [&](FrameView& v) { return v.window.config.keys.at("1").label == "Extern" && click_item(v, "label", 4); },
            keys_into_the_field("key ctrl+z type !"),
            [&](FrameView&) { return label_in_file(file, "1") == "Extern!"; },
        });
    });
    EXPECT_EQ(label_in_file(file, "1"), "Extern!");
    EXPECT_EQ(label_in_file(file, "2"), "Notizen");
}

// "X" typed and saved, the brightness changed in the editor, the reload
// taken: the label field still has the focus, and "YZ" typed then lands
// after the "X" in the file, beside the editor's brightness.
TEST_F(BesideAnEditor, TypingGoesOnThroughAReloadThatLeftTheField) {
    Script script;
    bool active_at_reload = false;
    run_window(kNotes, [&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 1};
        return script(v, {
            [&](FrameView& v) { return click_item(v, "label", 4); },
            keys_into_the_field("key End type X"),
            [&](FrameView&) {
                if (label_in_file(file, "2") != "NotizenX") return false;
                std::string text = read_file(file);
                text.replace(text.find("brightness = 60"), 15, "brightness = 30");
                edit_file(text);
                return true;
            },
            [&](FrameView& v) {
                if (v.window.config.brightness != 30) return false;
                active_at_reload = field_active();
                run("xdotool type YZ");
                return true;
            },
            [&](FrameView&) { return label_in_file(file, "2") == "NotizenXYZ"; },
        });
    });
    EXPECT_TRUE(active_at_reload);
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    EXPECT_EQ(saved->keys.at("2").label, "NotizenXYZ");
    EXPECT_EQ(saved->brightness, 30);
}

const char* kNoEntries = R"(appearance = "dark"
brightness = 60

[keys.1]
label = "Lauter"
action = { type = "volume", delta = 5 }
)";

// In "Audio" an entry added (saved), its search text cleared (nothing can
// be saved then) and "Kopfhoerer" typed as its name on the key (xdotool's
// umlauts reach GLFW under Xvfb only by chance); the editor changes the
// brightness. The window keeps the edits and asks. Keeping them: once the
// search text is filled in, the window's configuration is saved and the
// editor's text stays as a copy beside the file. Taking the file: the window
// shows the entry as the file has it and the file stays as the editor wrote
// it.
struct UnsavedAtAReload : BesideAnEditor, ::testing::WithParamInterface<bool> {};

TEST_P(UnsavedAtAReload, TheWindowAsksAndDoesWhatTheAnswerSays) {
    const bool keep = GetParam();
    Script script;
    std::string editor_text;
    bool entry_kept_while_asking = false;
    std::optional<config::Config> taken;
    run_window(kNoEntries, [&](FrameView& v) {
        if (v.index == 0) v.window.section = Section::Audio;
        const bool done = script(v, {
            [&](FrameView& v) { return click_item(v, "add-entry"); },
            // Saved over the hand-written file: the notice of its copy moves
            // the section down once it shows.
            [&](FrameView& v) { return item(v.ui, "copy-notice") && click_item(v, "cycle-match", 4); },
            keys_into_the_field("key ctrl+a BackSpace"),
            [&](FrameView& v) { return v.window.config.audio.outputs[0].match.empty() && click_item(v, "cycle-label", 4); },
            keys_into_the_field("type Kopfhoerer"),
            [&](FrameView& v) {
                if (v.window.config.audio.outputs[0].label != "Kopfhoerer") return false;
                editor_text = read_file(file);
                editor_text.replace(editor_text.find("brightness = 60"), 15, "brightness = 30");
                edit_file(editor_text);
                return true;
            },
            [&](FrameView& v) {
                if (!item(v.ui, "reload-keep")) return false;
                entry_kept_while_asking = v.window.config.audio.outputs.size() == 1 &&
                                          v.window.config.audio.outputs[0].label == "Kopfhoerer";
                return click_item(v, keep ? "reload-keep" : "reload-take");
            },
            [&](FrameView& v) {
                if (item(v.ui, "reload-keep")) return false;
                if (!keep) {
                    taken = v.window.config;
                    return true;
                }
                return click_item(v, "cycle-match", 4);
            },
            keys_into_the_field("type Astro"),
            [&](FrameView&) {
                auto saved = config::load_config(file);
                return saved && saved->audio.outputs.size() == 1 && saved->audio.outputs[0].match == "Astro";
            },
        });
        return done || taken.has_value();  // the file taken: nothing more to do
    });
    EXPECT_TRUE(entry_kept_while_asking) << "stopped at step " << script.step;
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    if (keep) {
        ASSERT_EQ(saved->audio.outputs.size(), 1u);
        EXPECT_EQ(saved->audio.outputs[0].label, "Kopfhoerer");
        EXPECT_EQ(saved->brightness, 60);  // the window's, as kept
        EXPECT_TRUE(some_copy_holds(dir, editor_text)) << "the editor's text is kept beside the file";
    } else {
        EXPECT_EQ(read_file(file), editor_text);
        EXPECT_FALSE(some_copy_holds(dir, editor_text));
        ASSERT_TRUE(taken) << "stopped at step " << script.step;
        EXPECT_EQ(*taken, *saved);
        ASSERT_EQ(taken->audio.outputs.size(), 1u);
        EXPECT_EQ(taken->audio.outputs[0].match, "Gerätename");
        EXPECT_FALSE(taken->audio.outputs[0].label);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, UnsavedAtAReload, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KeepMine" : "TakeTheFile");
                         });

const char* kSixKeys = R"(appearance = "dark"
brightness = 60

[keys.1]
label = "Eins"
action = { type = "volume", delta = 5 }

[keys.2]
label = "Zwei"
action = { type = "mic_mute" }

[keys.3]
label = "Drei"
action = { type = "volume", delta = -5 }

[keys.4]
label = "Vier"
action = { type = "mic_mute" }

[keys.5]
label = "Fuenf"
action = { type = "volume", delta = 10 }

[keys.6]
label = "Sechs"
action = { type = "volume", delta = -10 }

[[pages]]
name = "Code"

[[pages]]
name = "Medien"
)";

// The editor's text with one label changed.
std::string with_label(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find("\"" + from + "\""), from.size() + 2, "\"" + to + "\"");
    return text;
}

// A program writes the file in two parts and pauses between them (as
// `{ head; sleep 1; tail; } > config.toml`): the window shows the first part,
// keys 1 to 3, and "X" is typed into key 1's label, which is saved in the
// pause. The program's second part lands in the copy that save kept, and
// the question comes; taking the file gives the program's whole text, keys 1
// to 6, which the file then holds, and its bytes stay in the copy.
TEST_F(BesideAnEditor, AProgramStillWritingTheFileKeepsItsWholeText) {
    const std::string whole = kSixKeys;
    const size_t cut = whole.find("[keys.4]");
    const std::string head = whole.substr(0, cut);
    const std::string tail = whole.substr(cut);
    std::ofstream writer;
    Script script;
    std::optional<config::Config> taken;
    run_window(kNotes, [&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 0};
        return script(v, {
            [&](FrameView&) {
                writer.open(file, std::ios::binary | std::ios::trunc);
                writer << head << std::flush;
                return true;
            },
            [&](FrameView& v) {
                return v.window.config.keys.size() == 3 && v.window.config.keys.at("1").label == "Eins" &&
                       click_item(v, "label", 4);
            },
            keys_into_the_field("key End type X"),
            [&](FrameView& v) {
                if (label_in_file(file, "1") != "EinsX") return false;
                writer << tail << std::flush;
                writer.close();
                return click_beside(v);
            },
            [&](FrameView& v) { return click_item(v, "reload-take"); },
            [&](FrameView& v) {
                if (item(v.ui, "reload-take") || label_in_file(file, "6") != "Sechs") return false;
                taken = v.window.config;
                return true;
            },
        });
    });
    ASSERT_TRUE(taken) << "stopped at step " << script.step;
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    EXPECT_EQ(*taken, *saved);
    ASSERT_EQ(saved->keys.size(), 6u);
    EXPECT_EQ(saved->keys.at("1").label, "Eins");
    EXPECT_EQ(saved->keys.at("4").label, "Vier");
    EXPECT_EQ(saved->pages.size(), 2u);
    EXPECT_TRUE(some_copy_holds(dir, whole)) << "the program's bytes are kept beside the file";
}

// Acts on the engine's searches for a controller (each follows a look at
// the file): `act` gets the number of the search since it was armed (1 the
// first) and is called until it returns true.
struct BetweenLooks {
    std::mutex mutex;
    std::function<bool(int)> act;
    int searches = 0;

    std::function<void()> hook() {
        return [this] {
            std::function<bool(int)> now;
            int n = 0;
            {
                std::lock_guard lock(mutex);
                if (!act) return;
                now = act;
                n = ++searches;
            }
            if (now(n)) {
                std::lock_guard lock(mutex);
                act = nullptr;
            }
            glfwPostEmptyEvent();  // the window's steps see what was done
        };
    }
    void arm(std::function<bool(int)> f) {
        std::lock_guard lock(mutex);
        searches = 0;
        act = std::move(f);
    }
};

// An editor renames key 4 and saves in place right after the engine looked
// at the file; before the engine looks again, a key is typed into key 5's
// label. That change stands on the older text: it is not saved over the
// editor's, and the window asks. Before the answer, closing the window asks
// first and names the outside change. Keeping the window's configuration
// saves it with the editor's text kept beside the file; taking the file
// shows the editor's text and leaves the file as the editor wrote it.
struct AKeyTypedRightAfterAnEditorsSave : BesideAnEditor, ::testing::WithParamInterface<bool> {};

TEST_P(AKeyTypedRightAfterAnEditorsSave, IsNotSavedOverItAndTheWindowAsks) {
#if defined(__APPLE__)
    GTEST_SKIP() << "the close is sent through the X server";
#else
    const bool keep = GetParam();
    vestrel::testing::XClient x(xvfb.display());
    ASSERT_TRUE(x.ok());
    const std::string editor_text = with_label(kSixKeys, "Vier", "Extern");
    BetweenLooks looks;
    engine.before_search = looks.hook();
    std::atomic<bool> edited{false};
    std::mutex typed_mutex;
    std::condition_variable typed_cv;
    bool typed = false;
    uint64_t sent_before = 0;
    std::optional<std::string> reason_when_quitting;
    bool typed_kept_while_asking = false;
    render::RgbImage reload_picture;
    render::RgbImage quit_picture;
    std::optional<config::Config> taken;
    Script script;
    run_window(kSixKeys, [&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 4};
        const bool done = script(v, {
            [&](FrameView& v) { return click_item(v, "label", 4); },
            [&](FrameView&) {
                if (!field_active()) return false;
                // Right after the engine's next look: the editor's save,
                // and the engine waits until the typed key went out.
                looks.arm([&](int) {
                    edit_file(editor_text);
                    edited = true;
                    glfwPostEmptyEvent();  // the window's step types the key now
                    std::unique_lock lock(typed_mutex);
                    typed_cv.wait_for(lock, std::chrono::seconds(20), [&] { return typed; });
                    return true;
                });
                return true;
            },
            [&](FrameView& v) {
                if (!edited) return false;
                sent_before = v.window.applies_sent;
                run("xdotool type q");
                return true;
            },
            [&](FrameView& v) {
                if (v.window.applies_sent == sent_before) return false;
                {
                    std::lock_guard lock(typed_mutex);
                    typed = true;
                }
                typed_cv.notify_all();
                return true;
            },
            [&](FrameView& v) {
                if (!item(v.ui, "reload-keep")) return false;
                typed_kept_while_asking = v.window.config.keys.at("5").label == "Fuenfq" &&
                                          v.window.config.keys.at("4").label == "Vier";
                reload_picture = v.read_pixels();
                x.send_delete(x.wait_for_window("vestrel", std::chrono::seconds(5)));
                return true;
            },
            [&](FrameView& v) {
                if (!item(v.ui, "quit-back")) return false;
                reason_when_quitting = not_saved_text(v.window);
                quit_picture = v.read_pixels();
                return click_item(v, "quit-back");
            },
            [&](FrameView& v) {
                if (!item(v.ui, "reload-keep")) return false;
                return click_item(v, keep ? "reload-keep" : "reload-take");
            },
            [&](FrameView& v) {
                if (item(v.ui, "reload-keep")) return false;
                if (!keep) {
                    taken = v.window.config;
                    return true;
                }
                return label_in_file(file, "5") == "Fuenfq";
            },
        });
        return done;
    });
    {
        // Never leave the engine waiting, whatever step the script reached.
        std::lock_guard lock(typed_mutex);
        typed = true;
    }
    typed_cv.notify_all();
    if (keep) {
        test::save_picture("outside-typed-reload-question", reload_picture);
        test::save_picture("outside-typed-quit-question", quit_picture);
    }
    ASSERT_TRUE(typed_kept_while_asking) << "stopped at step " << script.step;
    ASSERT_TRUE(reason_when_quitting);
    EXPECT_EQ(*reason_when_quitting,
              "Die Config-Datei wurde außerhalb geändert – deine Änderungen sind noch nicht gespeichert.");
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    if (keep) {
        EXPECT_EQ(saved->keys.at("4").label, "Vier");
        EXPECT_EQ(saved->keys.at("5").label, "Fuenfq");
        EXPECT_TRUE(some_copy_holds(dir, editor_text)) << "the editor's text is kept beside the file";
    } else {
        EXPECT_EQ(read_file(file), editor_text);
        EXPECT_FALSE(some_copy_holds(dir, editor_text));
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->keys.at("4").label, "Extern");
        EXPECT_EQ(taken->keys.at("5").label, "Fuenf");
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Answers, AKeyTypedRightAfterAnEditorsSave, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KeepMine" : "TakeTheFile");
                         });

// An editor saves in place: it has emptied the file (or written only a part
// of it, still valid) when the engine looks, and completes it before the
// engine's next look. The window never shows the part, adopts the complete
// text without asking, and a key typed then is saved on top of it.
struct AnEditorsSaveCaughtHalfWay : BesideAnEditor, ::testing::WithParamInterface<std::string> {};

TEST_P(AnEditorsSaveCaughtHalfWay, IsNeitherShownNorSavedOver) {
    const std::string editor_text = with_label(kSixKeys, "Eins", "Eins!");
    BetweenLooks looks;
    engine.before_search = looks.hook();
    std::atomic<bool> complete{false};
    bool showed_a_part = false;
    bool asked = false;
    Script script;
    run_window(kSixKeys, [&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 5};
        showed_a_part |= !v.window.config.keys.contains("3");
        asked |= item(v.ui, "reload-keep").has_value();
        return script(v, {
            [&](FrameView&) {
                // Half-way at one look, complete before the next one.
                looks.arm([&](int search) {
                    if (search == 1) {
                        edit_file(GetParam());
                        return false;
                    }
                    edit_file(editor_text);
                    complete = true;
                    return true;
                });
                return true;
            },
            [&](FrameView& v) {
                const auto& keys = v.window.config.keys;
                return complete && keys.contains("1") && keys.at("1").label == "Eins!" && click_item(v, "label", 4);
            },
            keys_into_the_field("key End type z"),
            [&](FrameView&) { return label_in_file(file, "6") == "Sechsz"; },
        });
    });
    EXPECT_FALSE(showed_a_part);
    EXPECT_FALSE(asked);
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    EXPECT_EQ(saved->keys.size(), 6u);
    EXPECT_EQ(saved->pages.size(), 2u);
    EXPECT_EQ(saved->keys.at("1").label, "Eins!");
    EXPECT_EQ(saved->keys.at("6").label, "Sechsz");
}

INSTANTIATE_TEST_SUITE_P(Parts, AnEditorsSaveCaughtHalfWay,
                         ::testing::Values(std::string(),
                                           std::string(kSixKeys).substr(0, std::string(kSixKeys).find("[keys.3]"))),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return std::string(info.param.empty() ? "Emptied" : "CutShort");
                         });

// A change made in "Allgemein" while the file is broken in the editor, then
// the file fixed there: the change is not dropped; kept, it is saved over
// the fixed file, whose text stays as a copy.
TEST_F(BesideAnEditor, AChangeMadeWhileTheFileWasBrokenSurvivesItsFix) {
    Script script;
    const std::string fixed = std::string(kNoEntries) + "\n# wieder heil\n";
    run_window(kNoEntries, [&](FrameView& v) {
        if (v.index == 0) v.window.section = Section::Allgemein;
        return script(v, {
            [&](FrameView&) {
                edit_file(std::string(kNoEntries) + "\n[keys.7\n");
                return true;
            },
            [&](FrameView& v) {
                if (!v.window.config_error) return false;
                return click_item(v, "announce-pages");
            },
            [&](FrameView& v) {
                if (v.window.config.announce_pages) return false;  // on by default
                edit_file(fixed);
                return true;
            },
            [&](FrameView& v) { return click_item(v, "reload-keep"); },
            [&](FrameView&) {
                auto saved = config::load_config(file);
                return saved && !saved->announce_pages;
            },
        });
    });
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    EXPECT_FALSE(saved->announce_pages);
    EXPECT_EQ(saved->keys.at("1").label, "Lauter");
    EXPECT_TRUE(some_copy_holds(dir, fixed));
}

// A configuration file its owner made read-only (the folder stays
// writable): a change in "Allgemein" is not saved over it, and the notice
// says so at the top of the section; closing the window asks first and says
// why. Back in the window, the file is made writable again: with
// "Erneut speichern" clicked at once, or left to the engine, which notices
// the file's new mode and reloads the text the window knows (no question
// about it), the change is saved and the notice goes.
struct AFailedSave : BesideAnEditor, ::testing::WithParamInterface<bool> {};

TEST_P(AFailedSave, IsShownAndSavedOnceTheFileIsWritable) {
#if defined(__APPLE__)
    GTEST_SKIP() << "the close is sent through the X server";
#else
    const bool retry = GetParam();
    vestrel::testing::XClient x(xvfb.display());
    ASSERT_TRUE(x.ok());
    Script script;
    render::RgbImage picture;
    std::optional<std::string> reason_when_asked;
    bool asked_about_a_reload = false;
    run_window(kNoEntries, [&](FrameView& v) {
        if (v.index == 0) v.window.section = Section::Allgemein;
        asked_about_a_reload |= item(v.ui, "reload-keep").has_value();
        return script(v, {
            [&](FrameView& v) { return ::chmod(file.c_str(), 0444) == 0 && click_item(v, "announce-pages"); },
            [&](FrameView& v) {
                if (!item(v.ui, "save-error")) return false;
                picture = v.read_pixels();
                x.send_delete(x.wait_for_window("vestrel", std::chrono::seconds(5)));
                return true;
            },
            [&](FrameView& v) {
                if (!item(v.ui, "quit-back")) return false;
                reason_when_asked = not_saved_text(v.window);
                return click_item(v, "quit-back");
            },
            [&](FrameView& v) {
                if (v.window.quit_question || item(v.ui, "quit-back")) return false;
                return ::chmod(file.c_str(), 0644) == 0 && (!retry || click_item(v, "save-retry"));
            },
            [&](FrameView& v) {
                auto saved = config::load_config(file);
                return saved && !saved->announce_pages && !item(v.ui, "save-error");
            },
        });
    });
    if (retry) test::save_picture("outside-save-failed", picture);
    ASSERT_TRUE(reason_when_asked) << "stopped at step " << script.step;
    EXPECT_TRUE(reason_when_asked->starts_with("Belegung nicht gespeichert: ")) << *reason_when_asked;
    EXPECT_NE(reason_when_asked->find("schreibgeschützt"), std::string::npos) << *reason_when_asked;
    EXPECT_FALSE(asked_about_a_reload);
    auto saved = config::load_config(file);
    ASSERT_TRUE(saved.ok()) << fmt::format("{:#}", saved.error());
    EXPECT_FALSE(saved->announce_pages);
    EXPECT_EQ(saved->keys.at("1").label, "Lauter");
    EXPECT_TRUE(some_copy_holds(dir, kNoEntries)) << "the hand-written text is kept beside the file";
#endif
}

INSTANTIATE_TEST_SUITE_P(Retries, AFailedSave, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ClickedAtOnce" : "WhenTheEngineSeesTheFileWritable");
                         });

// The editor switches the appearance to light: the window shows it by
// itself, without waiting for input.
TEST_F(BesideAnEditor, AnAppearanceChangedInTheFileShowsAtOnce) {
    Script script;
    render::RgbImage picture;
    run_window(kNoEntries, [&](FrameView& v) {
        return script(v, {
            [&](FrameView& v) {
                if (v.index < 2) return false;
                std::string text = read_file(file);
                text.replace(text.find("\"dark\""), 6, "\"light\"");
                edit_file(text);
                return true;
            },
            [&](FrameView& v) {
                if (v.window.config.appearance != config::Appearance::Light) return false;
                picture = v.read_pixels();
                return true;
            },
        });
    });
    test::save_picture("outside-appearance-light", picture);
    ASSERT_EQ(picture.width, 1180u);
    EXPECT_EQ(pixel(picture, 100, 400), opaque(0xE6E6E9));  // the light sidebar
    EXPECT_EQ(pixel(picture, 1100, 700), opaque(0xF3F3F5));
}

}  // namespace
}  // namespace vestrel::gui
