// The platform layer's pure parts: GLFW key events as the recorder's presses
// (layout-aware names, repeats and modifier keys left out), and the zenity
// dialogs' arguments, locale, program search and answers, with a stand-in
// zenity on the PATH.
#include "gui/platform/key_input_glfw.hpp"
#include "gui/platform/platform_file_dialogs.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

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

// Where the inherited locale reads non-ASCII text as UTF-8, zenity gets the
// environment as it is; elsewhere a UTF-8 locale, the same language's where
// there is one, as LC_ALL where that is set and as LC_CTYPE otherwise.
TEST(ZenityDialogs, ALocaleThatIsNotUtf8GetsAUtf8One) {
    // The locales of a system with German in UTF-8 and in Latin-1, C.UTF-8 and
    // the plain C locale.
    auto probe = [](const std::string& name) -> std::optional<bool> {
        if (name == "de_DE.UTF-8" || name == "C.UTF-8" || name == "C.utf8") return true;
        if (name == "de_DE.ISO-8859-1" || name == "de_DE@euro" || name == "C" || name == "POSIX") return false;
        return std::nullopt;
    };
    using system::EnvChange;
    struct Row {
        const char *lc_all, *lc_ctype, *lang;
        std::vector<EnvChange> changes;
    };
    const Row rows[] = {
        {nullptr, nullptr, "de_DE.UTF-8", {}},
        {"", "", "C.utf8", {}},
        {nullptr, nullptr, nullptr, {{"LC_CTYPE", "C.UTF-8"}}},
        {"C", nullptr, "de_DE.UTF-8", {{"LC_ALL", "C.UTF-8"}}},
        {"POSIX", nullptr, nullptr, {{"LC_ALL", "C.UTF-8"}}},
        {nullptr, "C", "de_DE.UTF-8", {{"LC_CTYPE", "C.UTF-8"}}},
        {"", nullptr, "C", {{"LC_CTYPE", "C.UTF-8"}}},
        {nullptr, "de_DE.UTF-8", "C", {}},
        {"de_DE.ISO-8859-1", nullptr, nullptr, {{"LC_ALL", "de_DE.UTF-8"}}},
        {nullptr, nullptr, "de_DE@euro", {{"LC_CTYPE", "de_DE.UTF-8"}}},
        // Not installed: the child would fall back to C.
        {nullptr, nullptr, "fr_FR.UTF-8", {{"LC_CTYPE", "C.UTF-8"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(fmt::format("{} {} {}", r.lc_all ? r.lc_all : "-", r.lc_ctype ? r.lc_ctype : "-",
                                 r.lang ? r.lang : "-"));
        auto env = zenity_environment(LocaleVariables{r.lc_all, r.lc_ctype, r.lang}, probe);
        ASSERT_TRUE(env.ok()) << env.error().full();
        EXPECT_EQ(*env, r.changes);
    }
    // A system with no UTF-8 locale at all: the dialog says why it cannot open.
    auto none = zenity_environment(LocaleVariables{"C", nullptr, nullptr},
                                   [](const std::string& name) -> std::optional<bool> {
                                       if (name == "C") return false;
                                       return std::nullopt;
                                   });
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full(),
              "zenity braucht eine UTF-8-Sprachumgebung, doch die eingestellte (C) ist keine und C.UTF-8 ist nicht "
              "installiert");
}

TEST(ZenityDialogs, TheSystemsLocales) {
    EXPECT_EQ(locale_is_utf8("C"), false);
    EXPECT_EQ(locale_is_utf8("POSIX"), false);
    EXPECT_EQ(locale_is_utf8("xx_NOWHERE.UTF-8"), std::nullopt);
    // Debian has C.UTF-8 in every installation; other systems may not.
    if (auto c_utf8 = locale_is_utf8("C.UTF-8")) {
        EXPECT_TRUE(*c_utf8);
    }
}

// What zenity's end gives: a path byte for byte, a cancel, or an error that
// says why.
TEST(ZenityDialogs, WhatItsEndMeans) {
    struct Row {
        std::optional<int> code;
        std::string out, err;
        std::optional<fs::path> path;
        std::optional<std::string> error;
    };
    const std::string latin1 = "/home/anna/K\xE4se.png";
    const Row rows[] = {
        {0, "/home/anna/Meine Sicherung.toml\n", "", fs::path("/home/anna/Meine Sicherung.toml"), {}},
        {0, "/home/anna/Küche.vestrel.toml\n", "", fs::path("/home/anna/Küche.vestrel.toml"), {}},
        {0, latin1 + "\n", "", fs::path(latin1), {}},
        {0, "/home/anna/ leer \n", "", fs::path("/home/anna/ leer "), {}},
        {1, "", "(zenity:1): Gtk-WARNING **: GtkDialog mapped without a transient parent\n", {}, {}},
        {0, "", "", {}, {}},
        {255, "", "This option is not available. Please see --help for all possible usages.\n", {},
         "Die Dateiauswahl ließ sich nicht öffnen: This option is not available. Please see --help for all "
         "possible usages."},
        {1, "", "\n(zenity:7): Gtk-WARNING **: 03:36:05.166: cannot open display: \n", {},
         "Die Dateiauswahl ließ sich nicht öffnen: (zenity:7): Gtk-WARNING **: 03:36:05.166: cannot open display:"},
        {5, "", "", {}, "Die Dateiauswahl ließ sich nicht öffnen: zenity endete mit dem Code 5"},
        {std::nullopt, "", "", {}, "Die Dateiauswahl ließ sich nicht öffnen: zenity wurde durch ein Signal beendet"},
        // zenity writes this for a chosen name that is no UTF-8.
        {0, "(null)\n", "", {}, "Die Dateiauswahl gab keinen Pfad zurück: „(null)“"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.out + r.err);
        auto choice = zenity_choice(system::ProcessEnd{r.code, r.out, r.err});
        if (r.error) {
            ASSERT_FALSE(choice.ok());
            EXPECT_EQ(choice.error().full(), *r.error);
        } else {
            ASSERT_TRUE(choice.ok()) << choice.error().full();
            EXPECT_EQ(*choice, r.path);
        }
    }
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
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StandIn, TheChosenPathComesBackAndACancelGivesNothing) {
    zenity("printf '%s\\n' \"$@\" > \"" + (dir / "args").string() + "\"\necho '/home/anna/Meine Sicherung.toml'");
    setenv("PATH", (dir / "bin").c_str(), 1);
    auto dialogs = zenity_file_dialogs();
    auto saved = dialogs->save("Alles sichern", "vestrel-sicherung.toml", FileFilter{"vestrel-Sicherung", {"toml"}});
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(*saved, fs::path("/home/anna/Meine Sicherung.toml"));
    std::ifstream in(dir / "args");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "--file-selection");
    zenity("exit 1");
    auto cancelled = dialogs->open("Sicherung laden", FileFilter{"vestrel-Sicherung", {"toml"}});
    ASSERT_TRUE(cancelled.ok()) << cancelled.error().full();
    EXPECT_EQ(*cancelled, std::nullopt);
}

// In the C locale the stand-in sees a UTF-8 one, gets the title as it is,
// and its answer's bytes come back unchanged, also those that are no UTF-8.
TEST_F(StandIn, InTheCLocaleZenityGetsAUtf8OneAndThePathStaysAsItWas) {
    if (locale_is_utf8("C.UTF-8") != true) GTEST_SKIP() << "no C.UTF-8 locale here";
    const char* saved_all = std::getenv("LC_ALL");
    const std::string old_all = saved_all ? saved_all : "";
    setenv("LC_ALL", "C", 1);
    zenity("printf '%s|%s\\n' \"$LC_ALL\" \"$2\" > \"" + (dir / "seen").string() +
           "\"\nprintf '/home/anna/K\\374che/K\\344se.png\\n'");
    setenv("PATH", (dir / "bin").c_str(), 1);
    auto chosen = zenity_file_dialogs()->open("Datei auswählen", FileFilter{});
    if (saved_all) {
        setenv("LC_ALL", old_all.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    ASSERT_TRUE(chosen.ok()) << chosen.error().full();
    EXPECT_EQ(*chosen, fs::path("/home/anna/K\xFC" "che/K\xE4se.png"));
    EXPECT_EQ(read("seen"), "C.UTF-8|--title=Datei auswählen\n");
}

// zenity missing, or failing: the dialog says why.
TEST_F(StandIn, ADialogThatCannotOpenSaysWhy) {
    setenv("PATH", (dir / "bin").c_str(), 1);
    EXPECT_EQ(find_on_path("zenity", getenv("PATH")), std::nullopt);
    auto dialogs = zenity_file_dialogs();
    auto missing = dialogs->open("Datei auswählen", FileFilter{});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().full(), "Die Dateiauswahl ließ sich nicht öffnen: zenity ist nicht installiert");
    fs::create_directories(dir / "bin" / "zenity");  // a folder of that name is no program
    EXPECT_EQ(find_on_path("zenity", getenv("PATH")), std::nullopt);
    EXPECT_EQ(find_on_path("sh", "/nonexistent::/bin"), fs::path("/bin/sh"));
    EXPECT_EQ(find_on_path("sh", nullptr), std::nullopt);
    fs::remove(dir / "bin" / "zenity");
    zenity("echo 'Gtk-Message: kaputt' >&2\nexit 255");
    auto failed = dialogs->save("Alles sichern", "x.toml", FileFilter{});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().full(), "Die Dateiauswahl ließ sich nicht öffnen: Gtk-Message: kaputt");
}

}  // namespace
}  // namespace vestrel::gui
