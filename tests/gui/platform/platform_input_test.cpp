// The platform layer's pure parts: GLFW key events as the recorder's presses
// (layout-aware names, repeats and modifier keys left out), and the zenity
// dialogs' arguments and program search, with a stand-in zenity on the PATH.
#include "gui/platform/key_input_glfw.hpp"
#include "gui/platform/platform_file_dialogs.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vestrel::gui {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> recorded(int key, int action, int mods, const char* layout_name) {
    auto press = key_press_from_glfw(key, action, mods, layout_name);
    if (!press) return std::nullopt;
    return hotkey_recorder(*press);
}

TEST(GlfwKeys, LayoutAwareNamesAndModifiers) {
    struct Case {
        int key, action, mods;
        const char* layout;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        // A German layout: the key at the US position of Y says z.
        {GLFW_KEY_Y, GLFW_PRESS, GLFW_MOD_SUPER, "z", "cmd+z"},
        {GLFW_KEY_Z, GLFW_PRESS, GLFW_MOD_SUPER, "y", "cmd+y"},
        {GLFW_KEY_M, GLFW_PRESS, GLFW_MOD_SUPER | GLFW_MOD_SHIFT, "m", "cmd+shift+m"},
        {GLFW_KEY_M, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_ALT, "m", "ctrl+alt+m"},
        // The German ü and + keys have no recordable name.
        {GLFW_KEY_LEFT_BRACKET, GLFW_PRESS, 0, "ü", std::nullopt},
        {GLFW_KEY_RIGHT_BRACKET, GLFW_PRESS, GLFW_MOD_SUPER, "+", std::nullopt},
        {GLFW_KEY_SLASH, GLFW_PRESS, 0, "-", "-"},
        // Without a layout name the token's US character serves.
        {GLFW_KEY_A, GLFW_PRESS, 0, nullptr, "a"},
        {GLFW_KEY_1, GLFW_PRESS, 0, nullptr, "1"},
        {GLFW_KEY_KP_5, GLFW_PRESS, 0, "5", "5"},
        {GLFW_KEY_BACKSPACE, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_ALT, nullptr, "ctrl+alt+delete"},
        {GLFW_KEY_DELETE, GLFW_PRESS, 0, nullptr, "forwarddelete"},
        {GLFW_KEY_ENTER, GLFW_PRESS, 0, nullptr, "return"},
        {GLFW_KEY_SPACE, GLFW_PRESS, GLFW_MOD_ALT, nullptr, "alt+space"},
        {GLFW_KEY_F5, GLFW_PRESS, 0, nullptr, "f5"},
        {GLFW_KEY_F13, GLFW_PRESS, 0, nullptr, std::nullopt},
        {GLFW_KEY_INSERT, GLFW_PRESS, 0, nullptr, std::nullopt},
        {GLFW_KEY_PAGE_DOWN, GLFW_PRESS, 0, nullptr, "pagedown"},
        // Caps Lock does not count as a modifier.
        {GLFW_KEY_M, GLFW_PRESS, GLFW_MOD_CAPS_LOCK, "m", "m"},
    };
    for (const auto& c : cases) EXPECT_EQ(recorded(c.key, c.action, c.mods, c.layout), c.want) << c.key;
}

TEST(GlfwKeys, RepeatsReleasesAndModifierKeysAreNoPresses) {
    EXPECT_FALSE(key_press_from_glfw(GLFW_KEY_M, GLFW_REPEAT, 0, "m"));
    EXPECT_FALSE(key_press_from_glfw(GLFW_KEY_M, GLFW_RELEASE, 0, "m"));
    for (int k : {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_LEFT_ALT,
                  GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER}) {
        EXPECT_FALSE(key_press_from_glfw(k, GLFW_PRESS, GLFW_MOD_SHIFT, nullptr)) << k;
    }
    auto esc = key_press_from_glfw(GLFW_KEY_ESCAPE, GLFW_PRESS, 0, nullptr);
    ASSERT_TRUE(esc);
    EXPECT_EQ(esc->key, RecKey::Escape);
}

TEST(ZenityDialogs, Arguments) {
    FileFilter backup{"vestrel-Sicherung", {"toml"}};
    EXPECT_EQ(zenity_arguments(true, "Alles sichern", "vestrel-sicherung.toml", backup, {}),
              (std::vector<std::string>{"--file-selection", "--title=Alles sichern", "--save", "--confirm-overwrite",
                                        "--filename=vestrel-sicherung.toml",
                                        "--file-filter=vestrel-Sicherung | *.toml"}));
    EXPECT_EQ(zenity_arguments(false, "Startbild für das Gerät wählen", "", FileFilter{"Bilder", {"png", "jpg", "jpeg"}}, {}),
              (std::vector<std::string>{"--file-selection", "--title=Startbild für das Gerät wählen",
                                        "--file-filter=Bilder | *.png *.jpg *.jpeg"}));
    EXPECT_EQ(zenity_arguments(false, "App auswählen", "", FileFilter{"Programme", {"app"}}, "/Applications"),
              (std::vector<std::string>{"--file-selection", "--title=App auswählen", "--filename=/Applications/",
                                        "--file-filter=Programme | *.app"}));
    EXPECT_EQ(zenity_arguments(false, "Datei auswählen", "", FileFilter{}, {}),
              (std::vector<std::string>{"--file-selection", "--title=Datei auswählen"}));
}

struct StandIn : testing::Test {
    fs::path dir = fs::temp_directory_path() / ("vestrel-zenity-" + std::to_string(getpid()));
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(dir);
    }
    void zenity(const std::string& body) {
        fs::path z = dir / "bin" / "zenity";
        std::ofstream(z) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(z, fs::perms::owner_all);
    }
};

TEST_F(StandIn, TheChosenPathComesBackAndACancelGivesNothing) {
    zenity("printf '%s\\n' \"$@\" > \"" + (dir / "args").string() + "\"\necho '/home/anna/Meine Sicherung.toml'");
    setenv("PATH", (dir / "bin").c_str(), 1);
    auto dialogs = zenity_file_dialogs();
    EXPECT_EQ(dialogs->save("Alles sichern", "vestrel-sicherung.toml", FileFilter{"vestrel-Sicherung", {"toml"}}),
              fs::path("/home/anna/Meine Sicherung.toml"));
    std::ifstream in(dir / "args");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "--file-selection");
    zenity("exit 1");
    EXPECT_EQ(dialogs->open("Sicherung laden", FileFilter{"vestrel-Sicherung", {"toml"}}), std::nullopt);
}

TEST_F(StandIn, WithoutZenityEveryDialogIsCancelled) {
    setenv("PATH", (dir / "bin").c_str(), 1);
    EXPECT_EQ(find_on_path("zenity", getenv("PATH")), std::nullopt);
    auto dialogs = zenity_file_dialogs();
    EXPECT_EQ(dialogs->open("Datei auswählen", FileFilter{}), std::nullopt);
    fs::create_directories(dir / "bin" / "zenity");  // a folder of that name is no program
    EXPECT_EQ(find_on_path("zenity", getenv("PATH")), std::nullopt);
    EXPECT_EQ(find_on_path("sh", "/nonexistent::/bin"), fs::path("/bin/sh"));
    EXPECT_EQ(find_on_path("sh", nullptr), std::nullopt);
}

}  // namespace
}  // namespace vestrel::gui
