// Fields of the section "Belegung" in the real window, under Xvfb with X
// input (xdotool) and the real engine saving the real file: the apps field of
// a page as it is typed into, and the file chooser (zenity, as the program
// starts it) in the C locale.
#include "config/store.hpp"
#include "gui/frame/run_gui.hpp"
#include "gui/frame/unsaved.hpp"

#include "gui_test_support.hpp"
#include "real_engine.hpp"
#include "window_on_file.hpp"
#include "window_test_support.hpp"
#include "xvfb_server.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#include <GLFW/glfw3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;
using test::click_item;
using test::field_active;
using test::item;
using test::Script;
using test::shown_in_active_field;

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// An environment variable set for the life of the object, then as it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct FieldsInTheWindow : test::WindowOnFile {
    const char* folder_kind() const override { return "fields"; }

    std::optional<config::Config> saved() const {
        auto cfg = config::load_config(file);
        if (!cfg) return std::nullopt;
        return std::move(*cfg);
    }
};

const char* kMusicPage = R"(appearance = "dark"

[[pages]]
name = "Musik"
apps = ["Mail"]

[keys.1]
label = "Notizen"
action = { type = "open", target = "https://example.org" }
)";

// "Code,,  , Xcode ,  " typed over the page's apps: the field shows every key
// where it was typed, the window and the file get only the names. (What the
// field shows once left is checked in the headless frames.)
TEST_F(FieldsInTheWindow, TheAppsFieldSavesOnlyTheNamesTyped) {
    const std::string typed = "Code,,  , Xcode ,  ";
    const std::vector<std::string> names = {"Code", "Xcode"};
    Script script;
    std::string shown_while_typing;
    run_window(kMusicPage, [&](FrameView& v) {
        if (v.index == 0) v.window.edited_page = 1;
        return script(v, {
            [&](FrameView& v) { return click_item(v, "page-apps", 4); },
            [&](FrameView&) {
                if (!field_active()) return false;
                run("xdotool key ctrl+a type '" + typed + "'");
                return true;
            },
            [&](FrameView& v) {
                if (v.window.config.pages[0].apps != names || shown_in_active_field() != typed) return false;
                shown_while_typing = shown_in_active_field();
                run("xdotool key Return");
                return true;
            },
            // Left, and saved.
            [&](FrameView&) {
                auto cfg = saved();
                return !field_active() && cfg && cfg->pages.size() == 1 && cfg->pages[0].apps == names;
            },
        });
    });
    EXPECT_EQ(shown_while_typing, typed);
    auto cfg = saved();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->pages.at(0).apps, names);
}

// zenity in the C locale, as a user without a UTF-8 locale starts the
// program: its window (found by its title) gets a path typed and is closed
// with Return; once it is gone the driver stops. While the window stays, the
// keys and Return go again: the location field's completion list takes the
// first Return for itself while it is open, and on a busy machine the field
// may open only after the path's first keys went elsewhere. A window that
// never closes is closed by force, so that the test fails instead of
// waiting for ever on the dialog.
struct FileChooserInTheCLocale : FieldsInTheWindow {
    std::optional<ScopedEnv> lc_all, lang, lc_ctype, gsettings;
    std::thread driver;
    // Set by the driver once the dialog is gone (or never came), with an
    // empty event for the window's loop: the frame that opened the dialog
    // has then taken its answer.
    std::atomic<bool> dialog_gone{false};

    void SetUp() override {
        FieldsInTheWindow::SetUp();
        if (IsSkipped()) return;
        if (run("command -v zenity >/dev/null") != 0) GTEST_SKIP() << "zenity is not installed";
        lc_all.emplace("LC_ALL", "C");
        lang.emplace("LANG", "C");
        lc_ctype.emplace("LC_CTYPE", nullptr);
        gsettings.emplace("GSETTINGS_BACKEND", "memory");  // no dconf on the test machine
    }
    void TearDown() override {
        if (driver.joinable()) driver.join();
        FieldsInTheWindow::TearDown();
    }

    // Waits for the dialog whose title starts with `title` (ASCII), then
    // sends it the keys and Return until it closes.
    void drive(const std::string& title, const std::string& keys) {
        driver = std::thread([this, title, keys] {
            // Once gone, the resting window gets a frame to see it.
            struct Gone {
                std::atomic<bool>& flag;
                ~Gone() {
                    flag = true;
                    glfwPostEmptyEvent();
                }
            } gone{dialog_gone};
            const std::string name = "--onlyvisible --name '^" + title + "'";
            const std::string window = "xdotool search " + name;
            if (run("timeout 60 xdotool search --sync " + name + " >/dev/null") != 0) {
                ADD_FAILURE() << "no window " << title;
                return;
            }
            const std::string open = window + " >/dev/null";
            for (int i = 0; i < 30 && run(open) == 0; ++i) {
                run(window + " windowfocus --sync %1 " + keys + " >/dev/null");
                run("xdotool key Return");
                for (int j = 0; j < 20 && run(open) == 0; ++j) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (run(open) == 0) {
                ADD_FAILURE() << "the window " << title << " did not close";
                run(window + " windowkill %@ >/dev/null");
            }
        });
    }
};

// "Wählen …" beside the target of an "open" action: the file chooser opens
// with its title "Datei auswählen", and the path chosen there becomes the
// target, in the window and in the file.
TEST_F(FileChooserInTheCLocale, ATargetIsChosen) {
    const fs::path target = dir / "notes.txt";
    std::ofstream(target) << "x";
    const std::string before = "https://example.org";
    // The target of key 1's "open" action, as the window or the file holds it.
    const auto target_of = [](const config::Config& cfg) -> std::string {
        const auto& action = cfg.keys.at("1").action;
        const auto* open = action ? action->get<config::action::Open>() : nullptr;
        return open ? open->target : "(keine Aktion „open“)";
    };
    std::optional<std::string> in_window;
    Script script;
    run_window(kMusicPage, [&](FrameView& v) {
        if (v.index == 0) v.window.selected_control = config::ControlId{config::ControlKind::Key, 0};
        return script(v, {
            [&](FrameView& v) {
                if (!item(v.ui, "open-target-choose")) return false;
                drive("Datei ausw",
                      "key --clearmodifiers ctrl+l ctrl+a type --delay 20 '" + target.string() + "'");
                return click_item(v, "open-target-choose");
            },
            // The dialog runs inside the frame that opened it: once it is
            // gone, the window holds what it answered. A changed target is
            // saved: the engine's answer is awaited.
            [&](FrameView& v) {
                if (!dialog_gone) return false;
                if (!in_window) in_window = target_of(v.window.config);
                return *in_window == before || !unsaved_changes(v.window);
            },
        });
    });
    ASSERT_TRUE(in_window) << "the dialog never closed";
    EXPECT_EQ(*in_window, target.string());
    auto cfg = saved();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(target_of(*cfg), target.string());
}

// A page named "Küche" saved as a file: the chooser's title and proposed
// name are not ASCII; it opens in the current folder, and the file is
// written under its name there, byte for byte.
TEST_F(FileChooserInTheCLocale, APageIsSavedUnderItsNonAsciiName) {
    std::string page = kMusicPage;
    page.replace(page.find("Musik"), 5, "Küche");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir);
    Script script;
    run_window(page, [&](FrameView& v) {
        if (v.index == 0) v.window.edited_page = 1;
        return script(v, {
            [&](FrameView& v) {
                if (!item(v.ui, "page-export")) return false;
                drive("Seite ", "");
                return click_item(v, "page-export");
            },
            [&](FrameView& v) {
                return v.window.status_message && v.window.status_message->text.starts_with("Seite „Küche“ gesichert");
            },
        });
    });
    fs::current_path(old_cwd);
    const fs::path written = dir / "Küche.vestrel.toml";
    ASSERT_TRUE(fs::exists(written));
    std::ifstream in(written, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Küche"), std::string::npos) << text;
}

}  // namespace
}  // namespace vestrel::gui
