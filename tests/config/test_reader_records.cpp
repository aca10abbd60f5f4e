// Reading the records: display keys, buttons and knobs, pages and page
// documents, MQTT brokers, service sections, audio lists and the saver.
#include "reader_test_util.hpp"

namespace vestrel::config {
namespace {

using testing::bare_message;
using testing::MessageCase;
using testing::read_ok;

// Expected messages are compared as whole strings, so the order of names counts. It is also the
// order in which the array form of a key takes its values, as ArrayFormNeedsAllThirteen shows.
const std::string kKeyList =
    "one of `label`, `symbol`, `icon`, `bg`, `fg`, `show`, `entity`, `project`, `branch`, `url`, "
    "`action`, `long`, `double`";
const std::string kShowList =
    "one of `output`, `input`, `volume`, `mic`, `ha`, `gitlab`, `status`, `vpn`, `media`, `obs`";
// The same five names serve for a `[[pages]]` element and for a page document, where they stand at
// the top level.
const std::string kPageList = "one of `name`, `apps`, `keys`, `buttons`, `knobs`";
const std::string kServerList = "one of `name`, `host`, `port`, `tls`, `username`, `password`";

// Each document breaks one rule and pins the exact wording. For numbers, the wording separates
// range from type: port `-1` is an integer outside u16 and gives `invalid value`, while `"1883"`
// and `1883.0` give `invalid type`, so a whole floating point number is not converted. A date
// reaches the records as a map with one private key, which is why `keys.1 = 1979-05-27` complains
// about an unknown field instead of a wrong type.
TEST(RecordMessages, Table) {
    // In the array form the reported length is the position of the first missing element that has
    // no default, not always the size of the array. `["a", "h"]` for a broker gives 4: port and
    // tls at positions 2 and 3 fall back to defaults, and username at position 4 does not. A lone
    // `["a"]` gives 1, as host is required. Colour messages quote the text untrimmed, as `" #12 "`
    // shows, although surrounding blanks are allowed in a valid colour.
    const MessageCase cases[] = {
        // display keys
        {"[keys.1]\nLabel = \"x\"\n", "unknown field `Label`, expected " + kKeyList},
        {"keys.1 = \"Build\"\n", "invalid type: string \"Build\", expected struct KeyConfig"},
        {"keys.1 = [\"a\", \"b\"]\n", "invalid length 2, expected struct KeyConfig with 13 elements"},
        {"keys.1 = 1979-05-27\n", "unknown field `$__toml_private_datetime`, expected " + kKeyList},
        {"[keys.1]\nbg = 16777215\n", "invalid type: integer `16777215`, expected a string"},
        {"[keys.1]\nbg = \"#fff\"\n", "\"#fff\" ist keine Farbe – erwartet wird die Form \"#rrggbb\""},
        {"[keys.1]\nbg = \"ff9f0a\"\n", "\"ff9f0a\" ist keine Farbe – erwartet wird die Form \"#rrggbb\""},
        {"[keys.1]\nbg = \"#ff9f0a00\"\n", "\"#ff9f0a00\" ist keine Farbe – erwartet wird die Form \"#rrggbb\""},
        {"[keys.1]\nbg = \"#12345g\"\n", "\"#12345g\" ist keine Farbe – erwartet wird die Form \"#rrggbb\""},
        {"[keys.1]\nbg = \"\"\n", "\"\" ist keine Farbe – erwartet wird die Form \"#rrggbb\""},
        {"[keys.1]\nbg = \" #12 \"\n", "\" #12 \" ist keine Farbe – erwartet wird die Form \"#rrggbb\""},
        {"[keys.1]\nshow = \"Volume\"\n", "unknown variant `Volume`, expected " + kShowList},
        {"[keys.1]\nshow = \" volume\"\n", "unknown variant ` volume`, expected " + kShowList},
        {"[keys.1]\nshow = {}\n", "wanted exactly 1 element, found 0 elements"},
        {"[keys.1]\nshow = { volume = {}, mic = {} }\n", "wanted exactly 1 element, more than 1 element"},
        {"[keys.1]\nshow = { volume = 1 }\n", "expected table, found integer"},
        {"[keys.1]\nshow = 3\n", "wanted string or table"},
        {"[keys.1]\nicon = 3\n", "invalid type: integer `3`, expected path string"},
        // buttons and knobs
        {"[buttons.1]\npress = [\"mute\"]\n", "unknown field `press`, expected one of `action`, `long`, `double`"},
        {"[knobs.left]\naction = [\"mute\"]\n",
         "unknown field `action`, expected one of `cw`, `ccw`, `press`, `long`, `double`"},
        {"[knobs.left]\nCW = [\"mute\"]\n",
         "unknown field `CW`, expected one of `cw`, `ccw`, `press`, `long`, `double`"},
        {"buttons = \"x\"\n", "invalid type: string \"x\", expected a map"},
        {"buttons.1 = 5\n", "invalid type: integer `5`, expected struct ButtonConfig"},
        {"knobs.big = [[\"mute\"], [\"mute\"], [\"mute\"]]\n",
         "invalid length 3, expected struct KnobConfig with 5 elements"},
        {"buttons.2 = []\n", "invalid length 0, expected struct ButtonConfig with 3 elements"},
        // pages
        {"[[pages]]\n[pages.keys.1]\nlabel = \"x\"\n", "missing field `name`"},
        {"[[pages]]\nname = \"a\"\nlabel = \"x\"\n", "unknown field `label`, expected " + kPageList},
        {"[[pages]]\nname = 5\n", "invalid type: integer `5`, expected a string"},
        {"[[pages]]\nname = \"a\"\napps = \"Mail\"\n", "invalid type: string \"Mail\", expected a sequence"},
        {"[[pages]]\nname = \"a\"\napps = [\"Mail\", 2]\n", "invalid type: integer `2`, expected a string"},
        {"[[pages]]\nname = \"a\"\nkeys = 1\n", "invalid type: integer `1`, expected a map"},
        {"pages = [5]\n", "invalid type: integer `5`, expected struct Page"},
        {"pages = [[]]\n", "invalid length 0, expected struct Page with 5 elements"},
        {"pages = [1979-05-27]\n", "unknown field `$__toml_private_datetime`, expected " + kPageList},
        // MQTT
        {"[mqtt]\nserver = []\n", "unknown field `server`, expected `servers`"},
        {"mqtt = 5\n", "invalid type: integer `5`, expected struct MqttConfig"},
        {"mqtt = 1979-05-27\n", "unknown field `$__toml_private_datetime`, expected `servers`"},
        {"[mqtt.servers]\nname = \"a\"\n", "invalid type: map, expected a sequence"},
        {"[[mqtt.servers]]\nport = 1\n", "missing field `name`"},
        {"[[mqtt.servers]]\nname = \"a\"\n", "missing field `host`"},
        {"[[mqtt.servers]]\nName = \"a\"\n", "unknown field `Name`, expected " + kServerList},
        {"[[mqtt.servers]]\nname = \"a\"\nhost = \"h\"\nport = -1\n", "invalid value: integer `-1`, expected u16"},
        {"[[mqtt.servers]]\nname = \"a\"\nhost = \"h\"\nport = \"1883\"\n",
         "invalid type: string \"1883\", expected u16"},
        {"[[mqtt.servers]]\nname = \"a\"\nhost = \"h\"\nport = 1883.0\n",
         "invalid type: floating point `1883.0`, expected u16"},
        {"mqtt.servers = [[\"a\", \"h\"]]\n", "invalid length 4, expected struct MqttServer with 6 elements"},
        {"mqtt.servers = [[\"a\", \"h\", 1, true, \"u\"]]\n",
         "invalid length 5, expected struct MqttServer with 6 elements"},
        {"mqtt.servers = [[\"a\"]]\n", "invalid length 1, expected struct MqttServer with 6 elements"},
        {"mqtt.servers = [\"a\"]\n", "invalid type: string \"a\", expected struct MqttServer"},
        // service sections
        {"[obs]\nhost = \"x\"\n", "unknown field `host`, expected `address` or `password`"},
        {"[homeassistant]\nURL = \"x\"\n", "unknown field `URL`, expected `url` or `token`"},
        {"[vpn]\npath = \"x\"\n", "unknown field `path`, expected `command`"},
        {"gitlab = 1979-05-27\n", "unknown field `$__toml_private_datetime`, expected `url` or `token`"},
        {"vpn = true\n", "invalid type: boolean `true`, expected struct Vpn"},
        {"obs = 1\n", "invalid type: integer `1`, expected struct Obs"},
        {"[gitlab]\ntoken = 5\n", "invalid type: integer `5`, expected a string"},
        {"vpn = []\n", "invalid length 0, expected struct Vpn with 1 element"},
        // audio lists
        {"[audio]\noutput = []\n", "unknown field `output`, expected `outputs` or `inputs`"},
        {"audio = 5\n", "invalid type: integer `5`, expected struct AudioConfig"},
        {"[audio]\noutputs = {}\n", "invalid type: map, expected a sequence"},
        {"[[audio.outputs]]\nmatch = \"x\"\ncolour = \"#000000\"\n",
         "unknown field `colour`, expected one of `match`, `symbol`, `label`, `color`"},
        {"[[audio.outputs]]\nlabel = \"x\"\n", "missing field `match`"},
        {"audio.outputs = [[\"a\", \"b\", \"c\"]]\n", "invalid length 3, expected struct OutputConfig with 4 elements"},
        {"audio.outputs = [5]\n", "invalid type: integer `5`, expected struct OutputConfig"},
        {"[[audio.outputs]]\nmatch = 1\n", "invalid type: integer `1`, expected a string"},
        {"[[audio.outputs]]\nmatch = \"x\"\ncolor = \"red\"\n",
         "\"red\" ist keine Farbe – erwartet wird die Form \"#rrggbb\""},
        // saver
        {"[saver]\nafter_minute = 5\n",
         "unknown field `after_minute`, expected one of `after_minutes`, `mode`, `dim_to`, `off_when_locked`"},
        {"[saver]\ndim_to = 8.0\n", "invalid type: floating point `8.0`, expected u8"},
        {"[saver]\noff_when_locked = \"no\"\n", "invalid type: string \"no\", expected a boolean"},
        {"[saver]\nmode = { dim = {}, off = {} }\n", "wanted exactly 1 element, more than 1 element"},
    };
    // The expected strings carry neither position nor key path; PageDocument and Mqtt below check
    // examples of those.
    for (const auto& c : cases) EXPECT_EQ(bare_message(c.doc), c.message) << c.doc;
}

TEST(KeyConfigs, FieldsColoursAndShow) {
    Config c = read_ok(
        "[keys.2]\n"
        "[keys.1]\n"
        "label = \"\"\nsymbol = \"folder\"\nicon = \"~/bild.png\"\nbg = \" #FF9F0A\\u00a0\"\nfg = \"#000000\"\n"
        "show = { volume = [] }\nentity = \"light.x\"\n"
        "action = { type = \"mute\" }\nlong = [\"mic_mute\"]\ndouble = { type = \"vpn\" }\n");
    // An empty table still creates an entry, with every field at its default.
    EXPECT_EQ(c.keys.at("2"), KeyConfig{});
    const KeyConfig& k = c.keys.at("1");
    EXPECT_EQ(k.label, std::string());
    EXPECT_EQ(k.symbol, "folder");
    // The path is kept as written; reading does not expand the tilde.
    EXPECT_EQ(k.icon, std::filesystem::path("~/bild.png"));
    // Blanks around the colour are dropped and upper-case digits accepted: FF is 255, 9F is 159
    // and 0A is 10.
    EXPECT_EQ(k.bg, (Rgb{255, 159, 10}));
    // Writing always uses lower case, so the round trip changes the spelling but not the colour.
    EXPECT_EQ(rgb_to_hex(*k.bg), "#ff9f0a");
    EXPECT_EQ(k.fg, (Rgb{0, 0, 0}));
    EXPECT_EQ(k.show, Show::Volume);
    EXPECT_EQ(k.entity, "light.x");
    EXPECT_FALSE(k.url);
    EXPECT_EQ(k.action, Action(action::Mute{}));
    // The trailing underscore is needed because `long` and `double` are C++ keywords; the
    // configuration uses the plain names. An action given as an array reads to the same value as
    // one given as a table with `type`.
    EXPECT_EQ(k.long_, Action(action::MicMute{}));
    EXPECT_EQ(k.double_, Action(action::Vpn{}));
}

TEST(KeyConfigs, ArrayFormNeedsAllThirteen) {
    // The array gives the thirteen values in the order of kKeyList, followed by a fourteenth that
    // is ignored. Too many elements are therefore accepted, while too few fail: a table may leave
    // out any key field, but the array form has no defaults for them.
    Config c = read_ok(
        "keys.1 = [\"L\", \"s\", \"i.png\", \"#010203\", \"#040506\", \"ha\", \"e\", \"p\", \"b\", \"u\", "
        "[\"mute\"], [\"vpn\"], [\"mic_mute\"], \"ignored\"]\n");
    const KeyConfig& k = c.keys.at("1");
    EXPECT_EQ(k.label, "L");
    EXPECT_EQ(k.bg, (Rgb{1, 2, 3}));
    EXPECT_EQ(k.show, Show::Ha);
    EXPECT_EQ(k.url, "u");
    // The thirteenth element is `double`, so a shift by one position anywhere before it would show
    // here.
    EXPECT_EQ(k.double_, Action(action::MicMute{}));
}

TEST(KeyMaps, AnyNamesInByteOrder) {
    // Neither the file order nor a numeric order survives: `10` comes before `2` because the
    // character `1` is smaller than `2`. Names such as `x` are accepted as well, so reading does
    // not limit keys to numbers.
    Config c = read_ok("[keys.x]\n[keys.2]\n[keys.10]\n[keys.1]\n");
    std::vector<std::string> names;
    for (auto& [n, k] : c.keys) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "10", "2", "x"}));
    // Bytes compare unsigned: a name beginning with a multi-byte character
    // comes after every ASCII name.
    Config u = read_ok("[keys.\"ä\"]\n[keys.x]\n[keys.Z]\n[keys.\"\"]\n");
    names.clear();
    for (auto& [n, k] : u.keys) names.push_back(n);
    // In UTF-8 `ä` begins with byte 0xC3, above `x` at 0x78. Compared as signed characters it
    // would be negative and come first. The empty name is valid and precedes all others.
    EXPECT_EQ(names, (std::vector<std::string>{"", "Z", "x", "ä"}));
}

// A table header, a dotted key and nested inline tables must give equal records. Bare `1` and
// quoted `"1"` are the same key, since TOML keys are strings.
TEST(ButtonsAndKnobs, FormsReadTheSame) {
    Config a = read_ok("[buttons.1]\naction = { type = \"mute\" }\n");
    Config b = read_ok("buttons.1.action = { type = \"mute\" }\n");
    Config d = read_ok("buttons = { \"1\" = { action = { type = \"mute\" } } }\n");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, d);
    // Names are not checked against a fixed set while reading, so `middle` is taken like any other
    // knob name.
    Config e = read_ok("[buttons.3]\n[buttons.4]\n[knobs.middle]\n");
    EXPECT_EQ(e.buttons.at("3"), ButtonConfig{});
    EXPECT_EQ(e.knobs.count("middle"), 1u);

    // The values stand in the order cw, ccw, press, long, double. The sixth is ignored even though
    // a number could not be an action, so surplus elements are not checked for their type. The
    // second part of a volume action is its signed step.
    Config k = read_ok("knobs.big = [[\"volume\", 1], [\"volume\", -1], [\"mute\"], [\"vpn\"], [\"mic_mute\"], 7]\n"
                       "[knobs.right]\n[knobs.left]\n");
    const KnobConfig& big = k.knobs.at("big");
    EXPECT_EQ(big.cw, Action(action::Volume{1}));
    EXPECT_EQ(big.ccw, Action(action::Volume{-1}));
    EXPECT_EQ(big.press, Action(action::Mute{}));
    EXPECT_EQ(big.long_, Action(action::Vpn{}));
    EXPECT_EQ(big.double_, Action(action::MicMute{}));
    std::vector<std::string> names;
    for (auto& [n, v] : k.knobs) names.push_back(n);
    // Knobs come out sorted by name, although `right` stands before `left` in the text.
    EXPECT_EQ(names, (std::vector<std::string>{"big", "left", "right"}));
}

TEST(Pages, ReadInFileOrder) {
    // A header such as `[pages.buttons.2]` belongs to the latest `[[pages]]` element, so the
    // button goes to the first page and the key to the second. The name is required but may be
    // empty.
    Config c = read_ok(
        "[[pages]]\nname = \"Zoom\"\napps = [\"zoom.us\", \"\", \"zoom.us\"]\n[pages.buttons.2]\n"
        "[[pages]]\nname = \"\"\n"
        "[pages.keys.1]\nlabel = \"x\"\n");
    ASSERT_EQ(c.pages.size(), 2u);
    EXPECT_EQ(c.pages[0].name, "Zoom");
    // The list is taken as it stands: duplicates, empty entries and order all stay.
    EXPECT_EQ(c.pages[0].apps, (std::vector<std::string>{"zoom.us", "", "zoom.us"}));
    EXPECT_EQ(c.pages[0].buttons.at("2"), ButtonConfig{});
    EXPECT_EQ(c.pages[1].name, "");
    EXPECT_EQ(c.pages[1].keys.at("1").label, "x");
    Config inline_form = read_ok(
        "pages = [{ name = \"Zoom\", apps = [\"zoom.us\", \"\", \"zoom.us\"], buttons = { \"2\" = {} } }, "
        "{ name = \"\", keys = { \"1\" = { label = \"x\" } } }]\n");
    // Compares the whole configuration, so a field set by only one of the two forms would also
    // show.
    EXPECT_EQ(c, inline_form);
    Config arr = read_ok("pages = [[\"Solo\"]]\n");
    // Unlike a key, a page in array form needs only its first element; the other four default to
    // empty.
    EXPECT_EQ(arr.pages.at(0), (Page{"Solo", {}, {}, {}, {}}));
}

// A page document has the fields of one page at its root, without a `[[pages]]` header. Key paths
// therefore begin at the page's own fields.
TEST(PageDocument, ReadsAtTheTopLevel) {
    auto p = read_page_text("name = \"Zoom\"\napps = [\"zoom.us\"]\n[keys.1]\nlabel = \"Mute\"\n");
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->name, "Zoom");
    EXPECT_EQ(p->keys.at("1").label, "Mute");

    auto stray = read_page_text("name = \"Zoom\"\nbrightness = 5\n");
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error().message, "unknown field `brightness`, expected " + kPageList);
    // The first line has 36 characters and a line break, hence 37. What is rendered after it is
    // left open here.
    EXPECT_EQ(stray.error().display().substr(0, 37), "TOML parse error at line 2, column 1\n");

    auto nameless = read_page_text("[keys.1]\n");
    ASSERT_FALSE(nameless);
    // A field missing at the root has no place in the text to point at, so the rendering is the
    // bare message and a line break.
    EXPECT_EQ(nameless.error().display(), "missing field `name`\n");

    auto deep = read_page_text("name = \"a\"\n[knobs.big]\npress = 1\n");
    ASSERT_FALSE(deep);
    // The path runs from the root down to the field with the wrong value, one entry per level.
    EXPECT_EQ(deep.error().path, (std::vector<std::string>{"knobs", "big", "press"}));
}

TEST(Mqtt, BrokersAndDefaults) {
    // A missing section, an empty one, an empty list and an empty array in place of the section
    // all mean no brokers.
    for (const char* doc : {"", "[mqtt]\n", "mqtt.servers = []\n", "mqtt = []\n"}) {
        EXPECT_TRUE(read_ok(doc).mqtt.servers.empty()) << doc;
    }
    Config c = read_ok(
        "[[mqtt.servers]]\nname = \"\"\nhost = \"\"\ntls = true\n"
        "[[mqtt.servers]]\nname = \"\"\nhost = \"b\"\nport = 0\nusername = \"\"\npassword = \"p\"\n");
    ASSERT_EQ(c.mqtt.servers.size(), 2u);
    // Only name and host are given besides tls, so port falls back to 1883 and the credentials
    // stay unset. Required fields may be empty strings, and two brokers may share a name.
    EXPECT_EQ(c.mqtt.servers[0], (MqttServer{"", "", 1883, true, std::nullopt, std::nullopt}));
    // Port 0 is an explicit value and does not bring back the default. An empty username is set,
    // which differs from the unset one above.
    EXPECT_EQ(c.mqtt.servers[1], (MqttServer{"", "b", 0, false, std::string(), std::string("p")}));
    // The outer array is the mqtt section, the next its server list, the inner one a broker. Its
    // seventh element is ignored.
    Config arr = read_ok("mqtt = [[[\"a\", \"h\", 1, false, \"u\", \"p\", \"extra\"]]]\n");
    EXPECT_EQ(arr.mqtt.servers.at(0), (MqttServer{"a", "h", 1, false, "u", "p"}));

    auto third = read_config_text(
        "[[mqtt.servers]]\nname=\"a\"\nhost=\"h\"\n[[mqtt.servers]]\nname=\"b\"\nhost=\"h\"\n"
        "[[mqtt.servers]]\nname=\"c\"\nhost=\"h\"\ntls=1\n");
    ASSERT_FALSE(third);
    // The path names the list but not which element failed, so the third broker gives the same
    // path as the first would.
    EXPECT_EQ(third.error().path, (std::vector<std::string>{"mqtt", "servers", "tls"}));
}

TEST(Services, DefaultsAndForms) {
    Config none = read_ok("");
    EXPECT_EQ(none.homeassistant, HomeAssistant{});
    EXPECT_EQ(none.gitlab, gitlab_default());
    EXPECT_TRUE(gitlab_is_default(none.gitlab));
    EXPECT_EQ(none.obs, Obs{});
    EXPECT_FALSE(none.vpn.command);

    // Each field has its own default: giving a token leaves the default url in place.
    EXPECT_EQ(read_ok("[gitlab]\ntoken = \"t\"\n").gitlab, (Gitlab{"https://gitlab.com", "t"}));
    // An empty url counts as given and is not replaced by the default, so this record differs from
    // gitlab_default().
    EXPECT_EQ(read_ok("[gitlab]\nurl = \"\"\n").gitlab, (Gitlab{"", ""}));
    // Both gitlab fields have defaults in the array form, so an empty array reads. `vpn = []`
    // fails in the table above because `command` has none there.
    EXPECT_EQ(read_ok("gitlab = []\n").gitlab, gitlab_default());
    EXPECT_FALSE(read_ok("vpn = {}\n").vpn.command);
    // Compared as a set but empty value; an absent command is unset and would not be equal.
    EXPECT_EQ(read_ok("[vpn]\ncommand = \"\"\n").vpn.command, std::string());
    EXPECT_EQ(read_ok("vpn = [\"/x\", \"y\"]\n").vpn.command, "/x");
    // The missing second element makes the password an empty string, not an error.
    EXPECT_EQ(read_ok("obs = [\"host:4455\"]\n").obs, (Obs{"host:4455", ""}));
}

TEST(Audio, Lists) {
    EXPECT_EQ(read_ok("[audio]\n").audio, AudioConfig{});
    EXPECT_EQ(read_ok("audio = []\n").audio, AudioConfig{});
    // Only `match` is required. Its two blanks in the second entry are kept, so trimming applies
    // to colours and not to this text.
    Config c = read_ok(
        "[[audio.outputs]]\nmatch = \"AirPods\"\n"
        "[[audio.outputs]]\nmatch = \"  \"\nsymbol = \"s\"\nlabel = \"l\"\ncolor = \"#0A84FF\"\n"
        "[[audio.inputs]]\nmatch = \"Mic\"\n");
    ASSERT_EQ(c.audio.outputs.size(), 2u);
    EXPECT_EQ(c.audio.outputs[0], (OutputConfig{"AirPods", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(c.audio.outputs[1], (OutputConfig{"  ", "s", "l", Rgb{10, 132, 255}}));
    EXPECT_EQ(c.audio.inputs.at(0).match, "Mic");
    // The section's array holds outputs first and inputs second, each a list of entries. An entry
    // needs all four values in this form; the 5 after them is ignored.
    Config arr = read_ok("audio = [[[\"  \", \"s\", \"l\", \"#0a84ff\", 5]], [[\"Mic\", \"a\", \"b\", \"#000000\"]]]\n");
    EXPECT_EQ(arr.audio.outputs.at(0), c.audio.outputs[1]);
    EXPECT_EQ(arr.audio.inputs.at(0).label, "b");
}

TEST(Saver, DefaultsAndForms) {
    // The fields are after_minutes, mode, dim_to and off_when_locked, which is also the order of
    // the array form.
    Saver def{10, SaverMode::Dim, 8, true};
    for (const char* doc : {"", "[saver]\n", "saver = {}\n", "saver = []\n"}) EXPECT_EQ(read_ok(doc).saver, def) << doc;
    EXPECT_EQ(read_ok("saver = { mode = \"off\" }\n").saver, (Saver{10, SaverMode::Off, 8, true}));
    // A short array is allowed here because each saver field has a default: two values are read,
    // and dim_to stays 8 and off_when_locked stays true.
    EXPECT_EQ(read_ok("saver = [5, \"off\"]\n").saver, (Saver{5, SaverMode::Off, 8, true}));
    // Zero is kept as a value and not taken for missing, and 255 is the largest number a u8 holds.
    EXPECT_EQ(read_ok("[saver]\nafter_minutes = 0\ndim_to = 255\n").saver, (Saver{0, SaverMode::Dim, 255, true}));
}

TEST(Colours, FromAndToHex) {
    EXPECT_EQ(rgb_from_hex("#aBcDeF"), (Rgb{0xab, 0xcd, 0xef}));
    // Trimming covers Unicode blanks such as the ideographic space U+3000, not just ASCII ones.
    EXPECT_EQ(rgb_from_hex("\u3000#000000\t"), (Rgb{0, 0, 0}));
    EXPECT_FALSE(rgb_from_hex("#00000"));
    // Blanks are dropped at the ends only, so one after the `#` makes the text invalid.
    EXPECT_FALSE(rgb_from_hex("# 000000"));
    // `+00000` has the right six characters, but a sign is not a hex digit. A general number
    // parser that accepts signs would let it through.
    EXPECT_FALSE(rgb_from_hex("#+00000"));
    EXPECT_EQ(rgb_to_hex(Rgb{255, 159, 10}), "#ff9f0a");
    // Each channel takes two digits with a leading zero: 1 becomes `01` and 15 becomes `0f`.
    // Without the padding the result could not be read back.
    EXPECT_EQ(rgb_to_hex(Rgb{0, 1, 15}), "#00010f");
}

}  // namespace
}  // namespace vestrel::config
