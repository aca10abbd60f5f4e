/*
 * Checks how the configuration is located, parsed, checked and loaded, and pins the exact German
 * messages a user gets. The tests follow the layers from the inside out: path rules first, then
 * parse_config on plain text, then the name checks called directly, then load_config on real
 * files. A text passes the reader before the store's own checks see it, so parser tests compare
 * against read_config_text where the reader refuses, and against literal messages where a check
 * refuses. load_config adds the file's folder on success and a sentence naming the file on
 * failure. HOME and the working directory belong to the whole process, so tests that change them
 * put them back.
 */
#include "config/store.hpp"

#include "config/reader.hpp"

#include "fs_test_util.hpp"
#include "pipe_without_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace vestrel::config {
namespace {

namespace fs = std::filesystem;

// Sets or unsets HOME for one test and puts the old value back.
class HomeGuard {
public:
    // The old value is copied into old_ before the change, because setenv may overwrite or free
    // the string that getenv pointed to. A null value removes HOME, which is a different case from
    // setting it to an empty string.
    explicit HomeGuard(const char* value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // Restores the state the constructor found, including "not set at all". Guards that overlap
    // must end in reverse order, which block scopes give, or the wrong value stays behind.
    ~HomeGuard() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    // Without a value, HOME was unset when the guard began; an empty string inside means it was
    // set but empty.
    std::optional<std::string> old_;
};

using testing::slurp;
using testing::TempDir;
using testing::write_file;

// Each case has its own block, so the first guard has restored HOME before the second one reads
// it. Without HOME the result is a relative path, not an error.
TEST(DefaultConfigPath, FromHome) {
    {
        HomeGuard h("/home/anna");
        EXPECT_EQ(default_config_path(), fs::path("/home/anna/.config/vestrel/config.toml"));
    }
    {
        HomeGuard h(nullptr);
        EXPECT_EQ(default_config_path(), fs::path(".config/vestrel/config.toml"));
    }
}

// A written path is taken from HOME, from the folder of the configuration, or as it stands, in
// that order of precedence for a leading tilde, a relative name and an absolute path.
TEST(ResolveConfigPath, Table) {
    // The two configurations differ only in config_dir: in_a stands for one loaded from /a, no_dir
    // for one without a folder, where relative paths come back unchanged.
    Config in_a;
    in_a.config_dir = "/a";
    Config no_dir;
    struct Row {
        const char* home;  // null: unset
        const Config* cfg;
        const char* written;
        const char* resolved;
    };
    // The tilde counts only alone or before a slash, so "~icons/x.png" is an ordinary relative
    // name under /a. With HOME unset the tilde is ordinary too: "~/x.png" becomes "/a/~/x.png".
    // "~//x.png" needs all its slashes dropped before joining, since appending the absolute
    // "/x.png" to a path would discard "/h". Paths compare element by element, so "/a/./x.png"
    // proves that the dot is kept, and "/h" that "~/" leaves no trailing slash.
    const Row rows[] = {
        {"/h", &in_a, "~", "/h"},
        {"/h", &in_a, "~/x.png", "/h/x.png"},
        {"/h", &in_a, "~//x.png", "/h/x.png"},
        {"/h", &in_a, "~/", "/h"},
        {"/h", &in_a, "~icons/x.png", "/a/~icons/x.png"},
        {"/h", &in_a, "/x/y.png", "/x/y.png"},
        {"/h", &in_a, "x.png", "/a/x.png"},
        {"/h", &in_a, "pics/x.png", "/a/pics/x.png"},
        {"/h", &in_a, "./x.png", "/a/./x.png"},
        {nullptr, &in_a, "~/x.png", "/a/~/x.png"},
        {nullptr, &in_a, "~", "/a/~"},
        {"/h", &no_dir, "x.png", "x.png"},
        {nullptr, &no_dir, "~/x.png", "~/x.png"},
    };
    for (const Row& r : rows) {
        // Made anew for each row and destroyed at the end of the pass, so no row sees the HOME of
        // the one before.
        HomeGuard h(r.home);
        EXPECT_EQ(resolve_config_path(*r.cfg, r.written), fs::path(r.resolved))
            << r.written << " with HOME " << (r.home ? r.home : "(unset)");
    }
}

// What parse_config says for each rule, in its order: the first broken rule
// is the one reported.
TEST(ParseConfig, Checks) {
    // A row is one whole configuration text; what only labels it in a failure trace.
    struct Row {
        const char* what;
        const char* text;
        const char* error;  // null: loads
    };
    // Rows with two broken rules fix the order: ranges, then key, button and knob names of the
    // start page, then those of the other pages, then page names, audio and MQTT servers. Within a
    // map the sorted order counts, so "[keys.7]" written before "[keys.0]" still reports key 0.
    // The start page is page 1, so the first blank [[pages]] entry is "Seite 2", while servers
    // count from 1. Page names are trimmed and lower-cased before comparing; server names are
    // compared exactly as written.
    const Row rows[] = {
        {"limits pass", "brightness = 100\n[saver]\ndim_to = 100\n", nullptr},
        {"brightness 101", "brightness = 101\n", "brightness muss zwischen 0 und 100 liegen"},
        {"both ranges broken", "brightness = 255\n[saver]\ndim_to = 200\n",
         "brightness muss zwischen 0 und 100 liegen"},
        {"dim_to 101", "[saver]\ndim_to = 101\n", "[saver] dim_to muss zwischen 0 und 100 liegen"},
        {"ranges before names", "[saver]\ndim_to = 101\n[keys.7]\nlabel = \"x\"\n",
         "[saver] dim_to muss zwischen 0 und 100 liegen"},
        {"keys 1 to 6", "[keys.1]\n[keys.6]\n[buttons.1]\n[buttons.3]\n[knobs.left]\n[knobs.big]\n[knobs.right]\n",
         nullptr},
        {"key 7", "[keys.7]\nlabel = \"x\"\n", "[keys.7] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"key 0", "[keys.0]\n", "[keys.0] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"key 01", "[keys.01]\n", "[keys.01] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"key +1", "[keys.\"+1\"]\n", "[keys.+1] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"key -1", "[keys.-1]\n", "[keys.-1] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"key blank 1", "[keys.\" 1\"]\n", "[keys. 1] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"key empty", "[keys.\"\"]\n", "[keys.] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"key full-width digit", "[keys.\"１\"]\n", "[keys.１] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"first bad name in map order", "[keys.7]\n[keys.0]\n",
         "[keys.0] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"button 4", "[buttons.4]\naction = { type = \"mute\" }\n",
         "[buttons.4] gibt es nicht – erlaubt sind buttons.1 bis buttons.3"},
        {"button 0", "[buttons.0]\n", "[buttons.0] gibt es nicht – erlaubt sind buttons.1 bis buttons.3"},
        {"knob Left", "[knobs.Left]\npress = { type = \"mute\" }\n",
         "[knobs.Left] gibt es nicht – erlaubt sind left, big und right"},
        {"keys before buttons before knobs", "[knobs.x]\n[buttons.9]\n[keys.9]\n",
         "[keys.9] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"start page before pages", "[knobs.x]\n[[pages]]\nname = \"a\"\n[pages.keys.7]\n",
         "[knobs.x] gibt es nicht – erlaubt sind left, big und right"},
        {"page uses the same section word", "[[pages]]\nname = \"a\"\n[pages.buttons.7]\n",
         "[buttons.7] gibt es nicht – erlaubt sind buttons.1 bis buttons.3"},
        {"key name beats page name", "[[pages]]\nname = \"start\"\n[pages.keys.9]\nlabel = \"x\"\n",
         "[keys.9] gibt es nicht – erlaubt sind keys.1 bis keys.6"},
        {"page names after all maps", "[[pages]]\nname = \" \"\n[[pages]]\nname = \"b\"\n[pages.knobs.x]\n",
         "[knobs.x] gibt es nicht – erlaubt sind left, big und right"},
        {"duplicate page", "[[pages]]\nname = \"Musik\"\n[[pages]]\nname = \" musik \"\n",
         "[[pages]]: Den Seitennamen „ musik “ gibt es doppelt"},
        {"duplicate after full lower-casing", "[[pages]]\nname = \"İ\"\n[[pages]]\nname = \"i\u0307\"\n",
         "[[pages]]: Den Seitennamen „i\u0307“ gibt es doppelt"},
        {"no case folding", "[[pages]]\nname = \"STRASSE\"\n[[pages]]\nname = \"straße\"\n", nullptr},
        {"blank first page", "[[pages]]\nname = \" \"\n", "[[pages]]: Seite 2 hat keinen Namen"},
        {"blank second page (no-break space)", "[[pages]]\nname = \"a\"\n[[pages]]\nname = \"\u00a0\"\n",
         "[[pages]]: Seite 3 hat keinen Namen"},
        {"page START", "[[pages]]\nname = \"START\"\n", "[[pages]]: Eine Seite darf nicht „START“ heißen"},
        {"page Start", "[[pages]]\nname = \"Start\"\n", "[[pages]]: Eine Seite darf nicht „Start“ heißen"},
        {"page next", "[[pages]]\nname = \" next \"\n", "[[pages]]: Eine Seite darf nicht „ next “ heißen"},
        {"page Previous", "[[pages]]\nname = \"Previous\"\n",
         "[[pages]]: Eine Seite darf nicht „Previous“ heißen"},
        {"pages before audio", "[[pages]]\nname = \"\"\n[[audio.inputs]]\nmatch = \"\"\n",
         "[[pages]]: Seite 2 hat keinen Namen"},
        {"blank input and output: inputs first",
         "[[audio.outputs]]\nmatch = \" \"\n[[audio.inputs]]\nmatch = \"\"\n",
         "[[audio.inputs]]: match darf nicht leer sein"},
        {"blank output", "[[audio.outputs]]\nmatch = \"USB\"\n[[audio.outputs]]\nmatch = \"\\t\"\n",
         "[[audio.outputs]]: match darf nicht leer sein"},
        {"audio before mqtt", "[[mqtt.servers]]\nname = \"\"\nhost = \"\"\n[[audio.outputs]]\nmatch = \"\"\n",
         "[[audio.outputs]]: match darf nicht leer sein"},
        {"servers A and a", "[[mqtt.servers]]\nname = \"A\"\nhost = \"h\"\n[[mqtt.servers]]\nname = \"a\"\nhost = \"h\"\n",
         nullptr},
        {"servers A twice", "[[mqtt.servers]]\nname = \"A\"\nhost = \"h\"\n[[mqtt.servers]]\nname = \"A\"\nhost = \"h\"\n",
         "[[mqtt.servers]]: Den MQTT-Server-Namen „A“ gibt es doppelt"},
        {"servers compared untrimmed", "[[mqtt.servers]]\nname = \"A\"\nhost = \"h\"\n[[mqtt.servers]]\nname = \"A \"\nhost = \"h\"\n",
         nullptr},
        {"second server without name",
         "[[mqtt.servers]]\nname = \"A\"\nhost = \"h\"\n[[mqtt.servers]]\nname = \" \"\nhost = \"h\"\n",
         "[[mqtt.servers]]: MQTT-Server 2 hat keinen Namen"},
        {"server without host", "[[mqtt.servers]]\nname = \"A\"\nhost = \" \"\n",
         "[[mqtt.servers]]: MQTT-Server „A“ hat keine Adresse"},
        {"name before host", "[[mqtt.servers]]\nname = \"\"\nhost = \"\"\n",
         "[[mqtt.servers]]: MQTT-Server 1 hat keinen Namen"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto c = parse_config(r.text);
        // EXPECT_TRUE does not leave the test, so the value is looked at only after a second ok()
        // check; reading it from a failed result would be invalid.
        if (!r.error) {
            EXPECT_TRUE(c.ok()) << c.error().full();
            if (c.ok()) {
                // parse_config sees only text and cannot know a folder; load_config fills
                // config_dir in later.
                EXPECT_TRUE(c->config_dir.empty());
            }
        } else {
            ASSERT_FALSE(c.ok());
            EXPECT_EQ(c.error().full(), r.error);
            // A failed check is a single link. The sentence naming the file is a second link,
            // which load_config puts around it.
            EXPECT_EQ(c.error().chain.size(), 1u);
        }
    }
}

// Expected errors are taken from the reader at run time rather than written out, so a change in
// the reader's wording does not break this test; only an addition or a loss in parse_config does.
TEST(ParseConfig, ReaderErrorsPassUnchanged) {
    // One text for each kind of refusal: a wrong type, a key given twice, an action without its
    // value, an unknown key and a page without a name.
    const char* texts[] = {
        "brightness = \"60\"\n",
        "brightness = 1\nbrightness = 2\n",
        "[keys.1]\naction = { type = \"volume\" }\n",
        "colour = 1\n",
        "[[pages]]\napps = []\n",
    };
    for (const char* t : texts) {
        auto want = read_config_text(t);
        // Without this, a text the reader accepts would have no error to compare with below.
        ASSERT_FALSE(want.ok()) << t;
        auto got = parse_config(t);
        ASSERT_FALSE(got.ok()) << t;
        // Comparing the whole chain, not just full(), also catches a context line added around the
        // reader's text.
        EXPECT_EQ(got.error().chain, std::vector<std::string>{want.error().display()}) << t;
    }
}

// The reader's expectation texts as they reach the user through the store: a
// value of the wrong kind where a record or an action kind is wanted. (An
// enumeration or a `command` of the wrong kind is refused with the reading
// rules' own texts, "wanted string or table" and "string or map".)
TEST(ParseConfig, ExpectationTextsOfTheReaders) {
    struct Row {
        const char* text;
        const char* message;  // the last line of the reader's error
    };
    // Inputs and outputs of audio share one record, so both name OutputConfig. An action may also
    // be written as an array, with its kind first and its fields after; the length counts the
    // fields alone. So ["volume"] has length 0 where 1 is wanted, and ["ha_adjust", "e"] has
    // length 1 where 2 are wanted.
    const Row rows[] = {
        {"audio = 5", "invalid type: integer `5`, expected struct AudioConfig"},
        {"audio = { outputs = [5] }", "invalid type: integer `5`, expected struct OutputConfig"},
        {"audio = { inputs = [true] }", "invalid type: boolean `true`, expected struct OutputConfig"},
        {"mqtt = 5", "invalid type: integer `5`, expected struct MqttConfig"},
        {"mqtt = { servers = [5] }", "invalid type: integer `5`, expected struct MqttServer"},
        {"homeassistant = 5", "invalid type: integer `5`, expected struct HomeAssistant"},
        {"gitlab = 5", "invalid type: integer `5`, expected struct Gitlab"},
        {"obs = 5", "invalid type: integer `5`, expected struct Obs"},
        {"vpn = 5", "invalid type: integer `5`, expected struct Vpn"},
        {"saver = 5", "invalid type: integer `5`, expected struct Saver"},
        {"keys = { 1 = 5 }", "invalid type: integer `5`, expected struct KeyConfig"},
        {"buttons = { 1 = 5 }", "invalid type: integer `5`, expected struct ButtonConfig"},
        {"knobs = { left = 5 }", "invalid type: integer `5`, expected struct KnobConfig"},
        {"pages = [5]", "invalid type: integer `5`, expected struct Page"},
        {"keys = { 1 = { action = { type = \"http\", method = \"GET\", url = \"u\", query = [5] } } }",
         "invalid type: integer `5`, expected struct Pair"},
        {"keys = { 1 = { action = { type = true } } }",
         "invalid type: boolean `true`, expected variant identifier"},
        {"keys = { 1 = { action = [\"volume\"] } }",
         "invalid length 0, expected struct variant Action::Volume with 1 element"},
        {"keys = { 1 = { action = [\"ha_adjust\", \"e\"] } }",
         "invalid length 1, expected struct variant Action::HaAdjust with 2 elements"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        auto c = parse_config(r.text);
        ASSERT_FALSE(c.ok());
        // The reader's error can span several lines, with the position first and the message last.
        // Trailing newlines are removed first, or the last line would be empty.
        std::string text = c.error().full();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // For a text of one line rfind gives npos, and npos + 1 wraps to 0, so the whole text is
        // compared.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), r.message);
    }
}

// Every case of the reader's case folder: parse_config adds nothing to a
// reader error, and what loads still loads.
TEST(ParseConfig, ReaderCaseFolder) {
    // The build supplies this folder as a macro; a missing folder makes directory_iterator throw,
    // which fails the test.
    const fs::path dir = VESTREL_CASES_DIR;
    size_t seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Other files in the folder are neither parsed nor counted in seen.
        if (e.path().extension() != ".toml") continue;
        ++seen;
        SCOPED_TRACE(e.path().string());
        // The same bytes go through both functions, so a difference can only come from
        // parse_config itself.
        auto read = read_config_text(slurp(e.path()));
        auto parsed = parse_config(slurp(e.path()));
        if (!read.ok()) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().full(), read.error().display());
        } else if (!parsed.ok()) {
            // Read fine, so a store check refused it: a one-line message.
            EXPECT_EQ(parsed.error().full().find('\n'), std::string::npos);
        }
    }
    // An empty folder would otherwise pass without having compared anything.
    EXPECT_GT(seen, 0u);
}

// The page and server checks return the bare sentence or nullopt, and parse_config puts
// "[[pages]]: " or "[[mqtt.servers]]: " in front. The key, button and knob checks return a Result
// whose message already holds the section name.
TEST(CheckNames, BareMessages) {
    Config c;
    c.pages.resize(2);
    c.pages[0].name = "Musik";
    c.pages[1].name = "next";
    EXPECT_EQ(check_page_names(c), "Eine Seite darf nicht „next“ heißen");
    c.pages[1].name = "Video";
    EXPECT_EQ(check_page_names(c), std::nullopt);
    EXPECT_EQ(check_page_names(Config{}), std::nullopt);

    std::vector<MqttServer> servers(2);
    servers[0].name = "A";
    servers[0].host = "h";
    servers[1].name = "B";
    // U+2003 is an em space, so a host made up of Unicode white space counts as blank, not just
    // one of ASCII blanks.
    servers[1].host = "\u2003";
    EXPECT_EQ(check_mqtt_servers(servers), "MQTT-Server „B“ hat keine Adresse");
    servers[1].host = "h";
    EXPECT_EQ(check_mqtt_servers(servers), std::nullopt);

    KeyMap keys;
    // Indexing inserts an entry with default contents; that is enough, as only the names are
    // checked.
    keys["3"];
    EXPECT_TRUE(check_key_names(keys).ok());
    // "3" stays in the map, so the check must go on past a good name. "10" begins with an allowed
    // digit but must be refused as a whole.
    keys["10"];
    EXPECT_EQ(check_key_names(keys).error().full(), "[keys.10] gibt es nicht – erlaubt sind keys.1 bis keys.6");
    ButtonMap buttons;
    buttons["3"];
    EXPECT_TRUE(check_button_names(buttons).ok());
    KnobMap knobs;
    knobs["big"];
    knobs["middle"];
    EXPECT_EQ(check_knob_names(knobs).error().full(),
              "[knobs.middle] gibt es nicht – erlaubt sind left, big und right");
}

// Many names: every one is compared with all before it, and the first clash
// in file order is the one reported, with the later name as written.
TEST(CheckNames, ManyNamesFirstClash) {
    // Large enough to make a search through all pairs noticeable: 100,000 names would need about 5
    // billion comparisons.
    constexpr size_t kCount = 100'000;
    Config c;
    c.pages.resize(kCount);
    for (size_t i = 0; i < kCount; ++i) c.pages[i].name = "Seite " + std::to_string(i);
    EXPECT_EQ(check_page_names(c), std::nullopt);
    c.pages[90'000].name = "next";
    c.pages[80'000].name = "seite 3";
    // Trimmed and lower-cased this equals the name at index 99,999. The clash belongs to the later
    // of the two, so it is found there and not here at 70,000.
    c.pages[70'000].name = " SEITE 99999 ";  // the same as a later page's name
    // Three faults are present, at 80,000, 90,000 and 99,999. The first in file order wins: "seite
    // 3" repeats the name at index 3. Each repair below uncovers the next fault.
    EXPECT_EQ(check_page_names(c), "Den Seitennamen „seite 3“ gibt es doppelt");
    c.pages[80'000].name = "Seite 80000";
    // A reserved name and a duplicate are looked for in the same walk; the reserved one at 90,000
    // comes before the clash at 99,999.
    EXPECT_EQ(check_page_names(c), "Eine Seite darf nicht „next“ heißen");
    c.pages[90'000].name = "Seite 90000";
    // The message quotes the later name as it is written at index 99,999, not the " SEITE 99999 "
    // it clashes with.
    EXPECT_EQ(check_page_names(c), "Den Seitennamen „Seite 99999“ gibt es doppelt");

    std::vector<MqttServer> servers(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        servers[i].name = "Server " + std::to_string(i);
        servers[i].host = "h";
    }
    servers[60'000].name = "server 7";  // case counts: no clash
    EXPECT_EQ(check_mqtt_servers(servers), std::nullopt);
    servers[95'000].name = "Server 12";
    servers[90'000].host = " ";
    // Name and host are checked server by server. Were all names checked before all hosts, the
    // duplicate at 95,000 would be reported instead of the blank host at 90,000.
    EXPECT_EQ(check_mqtt_servers(servers), "MQTT-Server „Server 90000“ hat keine Adresse");
    servers[90'000].host = "h";
    servers[99'000].name = "Server 5";
    // Two clashes remain, and the position of the repeated entry decides: 95,000 comes before
    // 99,000, although "Server 5" has the earlier partner.
    EXPECT_EQ(check_mqtt_servers(servers), "Den MQTT-Server-Namen „Server 12“ gibt es doppelt");
}

// config_dir is the folder that holds the file, the base from which resolve_config_path takes
// relative paths.
TEST(LoadConfig, SetsConfigDir) {
    TempDir tmp;
    const fs::path file = tmp.path() / "sub" / "c.toml";
    fs::create_directories(file.parent_path());
    write_file(file, "brightness = 40\n");
    auto c = load_config(file);
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_EQ(c->brightness, 40);
    EXPECT_EQ(c->config_dir, tmp.path() / "sub");
}

TEST(LoadConfig, BareFileNameHasEmptyConfigDir) {
    TempDir tmp;
    const fs::path old = fs::current_path();
    // The bare name can only be found from inside the folder, so the working directory of the
    // whole process changes here.
    fs::current_path(tmp.path());
    // An empty file is a valid configuration: it loads with default values.
    write_file("config.toml", "");
    auto c = load_config("config.toml");
    // Put back before the first ASSERT, which would leave the test at once and keep later tests in
    // a folder that is about to go.
    fs::current_path(old);
    ASSERT_TRUE(c.ok()) << c.error().full();
    EXPECT_TRUE(c->config_dir.empty());
}

TEST(LoadConfig, Failures) {
    TempDir tmp;
    const std::string d = tmp.path().string();
    fs::create_directory(tmp.path() / "d.toml");
    // The byte F6 is "ö" in Latin-1 but no valid UTF-8. It stands in a comment of the TOML text,
    // so the whole file must be valid, not just its values.
    write_file(tmp.path() / "latin1.toml", "# K\xf6ln\nbrightness = 1\n");
    write_file(tmp.path() / "bad.toml", "brightness = 101\n");
    write_file(tmp.path() / "page.toml", "[[pages]]\nname = \"start\"\n");
    struct Row {
        std::string file;
        std::string error;
    };
    // Two openings tell the stages apart: "lässt sich nicht lesen" when no usable text was
    // obtained, "Fehler in der Config" when the text was read but refused. The store's own message
    // follows the file name after a colon.
    const Row rows[] = {
        {"missing.toml", "Config " + d + "/missing.toml lässt sich nicht lesen: No such file or directory"},
        {"d.toml", "Config " + d + "/d.toml lässt sich nicht lesen: Is a directory"},
        {"latin1.toml", "Config " + d + "/latin1.toml lässt sich nicht lesen: stream did not contain valid UTF-8"},
        {"bad.toml", "Fehler in der Config " + d + "/bad.toml: brightness muss zwischen 0 und 100 liegen"},
        {"page.toml",
         "Fehler in der Config " + d + "/page.toml: [[pages]]: Eine Seite darf nicht „start“ heißen"},
    };
    for (const Row& r : rows) {
        auto c = load_config(tmp.path() / r.file);
        ASSERT_FALSE(c.ok()) << r.file;
        EXPECT_EQ(c.error().full(), r.error);
    }
    // A file in a missing folder, and a file where a folder should be.
    EXPECT_EQ(load_config(tmp.path() / "bad.toml" / "x.toml").error().full(),
              "Config " + d + "/bad.toml/x.toml lässt sich nicht lesen: Not a directory");
}

// A named pipe, a device or an enormous file is refused at once: nothing waits
// for a writer, nothing is read until memory runs out. (A device of endless
// data such as /dev/zero is refused as /dev/null is; the test takes the one
// that ends.)
TEST(LoadConfig, OnlyRegularFilesOfSaneSize) {
    TempDir tmp;
    const std::string d = tmp.path().string();
    const vestrel::test::PipeWithoutWriter pipe(tmp.path() / "pipe.toml");
    const fs::path huge = tmp.path() / "huge.toml";
    write_file(huge, "");
    // One byte above the limit, the smallest size that must be refused.
    fs::resize_file(huge, kTextFileLimit + 1);  // sparse: no byte is written
    // The pipe and the device are told apart in the message, so a user learns what lies at the
    // path. Were the pipe opened for plain reading, the test would hang instead of failing.
    const std::pair<fs::path, std::string> rows[] = {
        {tmp.path() / "pipe.toml",
         "Config " + d + "/pipe.toml lässt sich nicht lesen: keine normale Datei, sondern eine benannte Pipe"},
        {"/dev/null", "Config /dev/null lässt sich nicht lesen: keine normale Datei, sondern ein Gerät"},
        {huge, "Config " + d + "/huge.toml lässt sich nicht lesen: die Datei ist größer als 64 MB"},
    };
    for (const auto& [path, error] : rows) {
        auto c = load_config(path);
        ASSERT_FALSE(c.ok()) << path;
        EXPECT_EQ(c.error().full(), error);
    }
}

// The chain has two links: the sentence naming the file outside, the reader's whole multi-line
// text as the root cause, unchanged.
TEST(LoadConfig, ReaderErrorKeepsItsPositionBlock) {
    TempDir tmp;
    const fs::path file = tmp.path() / "c.toml";
    write_file(file, "brightness = \"hell\"\n");
    auto c = load_config(file);
    ASSERT_FALSE(c.ok());
    ASSERT_EQ(c.error().chain.size(), 2u);
    EXPECT_EQ(c.error().outer(), "Fehler in der Config " + file.string());
    EXPECT_EQ(c.error().root_cause(), read_config_text("brightness = \"hell\"\n").error().display());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "brightness = " takes 13 characters, which puts the wrong value at column 14.
    EXPECT_EQ(c.error().root_cause().rfind("TOML parse error at line 1, column 14\n", 0), 0u);
}

// File names on Linux are bytes and need not be UTF-8, while messages must be. The bytes E2 82
// begin a three-byte character that never ends, so together they become one replacement sign.
TEST(DisplayPath, ReplacesInvalidUtf8) {
    EXPECT_EQ(display_path("/a/Köln.toml"), "/a/Köln.toml");
    EXPECT_EQ(display_path(std::string("/a/K\xf6ln")), "/a/K\uFFFDln");
    // one replacement per maximal ill-formed part
    EXPECT_EQ(display_path(std::string("x\xe2\x82y")), "x\uFFFDy");
    // Neither FF nor FE can begin or continue a character, so each is a faulty part of its own and
    // gives its own sign.
    EXPECT_EQ(display_path(std::string("\xff\xfe")), "\uFFFD\uFFFD");

    TempDir tmp;
    // The file need not exist: the failed read is what brings its name into a message.
    auto c = load_config(tmp.path() / std::string("n\xe4.toml"));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().outer(), "Config " + tmp.path().string() + "/n\uFFFD.toml lässt sich nicht lesen");
}

// A bare name gives an empty path rather than ".", so paths resolved against it stay as they were
// written.
TEST(ConfigDirOf, Table) {
    EXPECT_EQ(config_dir_of("config.toml"), fs::path());
    EXPECT_EQ(config_dir_of("a/config.toml"), fs::path("a"));
    EXPECT_EQ(config_dir_of("/x/y/config.toml"), fs::path("/x/y"));
}

}  // namespace
}  // namespace vestrel::config
