/*
 * Pins the exact TOML text that configs, pages and actions are turned into, and checks that the
 * reader makes equal objects of that text. Most tests edit a default Config, send it through
 * write, compare the text and hand it to read_back: the expected text catches a change of layout,
 * the way back catches a lost value. Later tests cover refusals, namely bytes that are not UTF-8
 * and actions nested deeper than the parser accepts. Each test builds its own objects, so they
 * need no order.
 */
#include "config/writer.hpp"

#include "config/reader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vestrel::config {
namespace {

std::string write(const Config& c) {
    auto r = serialize_config(c);
    // EXPECT and not ASSERT: ASSERT leaves by a plain return, and this function has to return a
    // string. After an error the caller gets an empty string and goes on with its own comparison.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full());
    return r.ok() ? *r : std::string();
}

// Reads a written text back; a reader error fails the test with its display.
Config read_back(const std::string& text) {
    auto r = read_config_text(text);
    // The whole text is printed with the error, since it was generated and stands in no file one
    // could open. The caller then gets a default Config, so a comparison with an edited one fails
    // as well.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n--- text ---\n" << text;
    return r.ok() ? *r : Config{};
}

// Every position in `text` of the keys, in the order given, must rise.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
    size_t last = 0;
    for (const std::string& n : needles) {
        // The search goes on behind the last match, so a needle listed twice needs two places in
        // the text. Whatever stands between two matches is passed over, so an additional key does
        // not fail the check.
        const size_t at = text.find(n, last);
        // A failed ASSERT ends only this function; the calling test continues with its next line.
        ASSERT_NE(at, std::string::npos) << n << " missing after offset " << last << " in\n" << text;
        last = at + n.size();
    }
}

TEST(Writer, AllDefaultsIsBrightnessAlone) {
    EXPECT_EQ(write(Config{}), "brightness = 60\n");
    Config c;
    // Defaults assigned by hand give the same text as untouched ones: the value decides whether a
    // key is written, not whether somebody set it.
    c.gitlab = gitlab_default();
    c.appearance = Appearance::System;
    c.announce_pages = true;
    c.saver = Saver{};
    EXPECT_EQ(write(c), "brightness = 60\n");
}

TEST(Writer, SkipRules) {
    struct Row {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; all they change
        // is the Config handed in.
        void (*edit)(Config&);
        const char* text;
    };
    // Rules differ by table. One changed saver field brings out all four keys, and a gitlab token
    // brings out the default url with it, while homeassistant and obs write just the field that
    // was set. A new rule needs a row here with its full text, brightness line and blank line
    // before the header included.
    const Row rows[] = {
        {"brightness always", [](Config& c) { c.brightness = 0; }, "brightness = 0\n"},
        {"appearance light", [](Config& c) { c.appearance = Appearance::Light; },
         "brightness = 60\nappearance = \"light\"\n"},
        {"announce_pages false", [](Config& c) { c.announce_pages = false; },
         "brightness = 60\nannounce_pages = false\n"},
        {"saver one field: all four keys", [](Config& c) { c.saver.dim_to = 20; },
         "brightness = 60\n\n[saver]\nafter_minutes = 10\nmode = \"dim\"\ndim_to = 20\noff_when_locked = true\n"},
        {"saver off_when_locked", [](Config& c) { c.saver.off_when_locked = false; },
         "brightness = 60\n\n[saver]\nafter_minutes = 10\nmode = \"dim\"\ndim_to = 8\noff_when_locked = false\n"},
        {"gitlab default url with token", [](Config& c) { c.gitlab.token = "t"; },
         "brightness = 60\n\n[gitlab]\nurl = \"https://gitlab.com\"\ntoken = \"t\"\n"},
        {"gitlab other url", [](Config& c) { c.gitlab.url = "https://gitlab.com/"; },
         "brightness = 60\n\n[gitlab]\nurl = \"https://gitlab.com/\"\n"},
        {"homeassistant token only", [](Config& c) { c.homeassistant.token = "abc"; },
         "brightness = 60\n\n[homeassistant]\ntoken = \"abc\"\n"},
        {"obs address only", [](Config& c) { c.obs.address = "ws://h:4455"; },
         "brightness = 60\n\n[obs]\naddress = \"ws://h:4455\"\n"},
        {"vpn command", [](Config& c) { c.vpn.command = "/usr/bin/tailscale"; },
         "brightness = 60\n\n[vpn]\ncommand = \"/usr/bin/tailscale\"\n"},
        {"font", [](Config& c) { c.font = "fonts/a b.ttf"; }, "brightness = 60\nfont = \"fonts/a b.ttf\"\n"},
        {"mqtt server on defaults",
         [](Config& c) {
             // Name, host and port are written even though 1883 is the default port; tls = false
             // and the unset username and password leave no line.
             MqttServer s;
             s.name = "Haus";
             s.host = "h";
             c.mqtt.servers = {s};
         },
         "brightness = 60\n\n[[mqtt.servers]]\nname = \"Haus\"\nhost = \"h\"\nport = 1883\n"},
        {"mqtt server with tls and credentials",
         [](Config& c) {
             MqttServer s;
             s.name = "Haus";
             s.host = "h";
             s.port = 8883;
             s.tls = true;
             s.username = "u";
             // Set but empty is not the same as unset: this gives the line password = "", whereas
             // the row before, without a password, gives none.
             s.password = "";
             c.mqtt.servers = {s};
         },
         "brightness = 60\n\n[[mqtt.servers]]\nname = \"Haus\"\nhost = \"h\"\nport = 8883\ntls = true\n"
         "username = \"u\"\npassword = \"\"\n"},
        {"audio outputs",
         [](Config& c) {
             OutputConfig o;
             o.match = "USB";
             // Two lowercase hex digits for each channel: 255 is ff, 128 is 80 and 0 is 00, hence
             // "#ff8000".
             o.color = Rgb{255, 128, 0};
             c.audio.outputs = {o};
         },
         "brightness = 60\n\n[[audio.outputs]]\nmatch = \"USB\"\ncolor = \"#ff8000\"\n"},
        {"knob map in byte order",
         [](Config& c) {
             // "left" is inserted first and still expected last, because the tables are sorted by
             // name: b comes before l.
             c.knobs["left"].cw = action::Mute{};
             c.knobs["big"].ccw = action::Vpn{};
         },
         "brightness = 60\n\n[knobs.big]\nccw = { type = \"vpn\" }\n\n[knobs.left]\ncw = { type = \"mute\" }\n"},
        {"empty key record keeps its header", [](Config& c) { c.keys["3"] = KeyConfig{}; },
         "brightness = 60\n\n[keys.3]\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh Config for each row, so that no edit leaks into the next expected text.
        Config c;
        r.edit(c);
        const std::string text = write(c);
        EXPECT_EQ(text, r.text);
        // Keys left out of the text have to come back as their defaults, otherwise skipping them
        // would change the config.
        EXPECT_EQ(read_back(text), c);
    }
}

TEST(Writer, ActionSkipRules) {
    struct Row {
        Action action;
        const char* text;
    };
    // Optional parts vanish at their neutral value: an empty message, retain = false, qos 0, empty
    // query and header lists, a missing branch, name or data. An Http body that is set stays, even
    // as "". The volume row holds the smallest 32-bit int, spelt as a subtraction because
    // 2147483648 alone does not fit an int; the delay row holds the largest unsigned 32-bit value.
    const Row rows[] = {
        {action::Mqtt{"s", "t", "", false, 0}, R"({ type = "mqtt", server = "s", topic = "t" })"},
        {action::Mqtt{"s", "t", "m", true, 2},
         R"({ type = "mqtt", server = "s", topic = "t", message = "m", retain = true, qos = 2 })"},
        {action::Http{"GET", "http://x", {}, {}, {}}, R"({ type = "http", method = "GET", url = "http://x" })"},
        {action::Http{"POST", "u", {{"a", "1"}}, {{"H", "v"}}, ""},
         R"({ type = "http", method = "POST", url = "u", query = [{ name = "a", value = "1" }], )"
         R"(headers = [{ name = "H", value = "v" }], body = "" })"},
        {action::Gitlab{"p", {}, GitlabCommand::Open}, R"({ type = "gitlab", project = "p", command = "open" })"},
        {action::Gitlab{"p", "main", GitlabCommand::Retry},
         R"({ type = "gitlab", project = "p", branch = "main", command = "retry" })"},
        {action::Obs{ObsCommand::VirtualCam, {}}, R"({ type = "obs", command = "virtual_cam" })"},
        {action::Obs{ObsCommand::Scene, "S"}, R"({ type = "obs", command = "scene", name = "S" })"},
        {action::Ha{"light.toggle", "light.a", {}}, R"({ type = "ha", service = "light.toggle", entity = "light.a" })"},
        {action::Ha{"s", "e", "{\"b\": 1}"}, R"({ type = "ha", service = "s", entity = "e", data = "{\"b\": 1}" })"},
        {action::HaAdjust{"e", -5}, R"({ type = "ha_adjust", entity = "e", step = -5 })"},
        {action::Volume{-2147483647 - 1}, R"({ type = "volume", delta = -2147483648 })"},
        {action::Delay{4294967295u}, R"({ type = "delay", ms = 4294967295 })"},
        {action::Media{MediaCommand::PlayPause}, R"({ type = "media", command = "play_pause" })"},
        {action::Sequence{}, R"({ type = "sequence", steps = [] })"},
        {action::Sequence{{action::Mute{}}}, R"({ type = "sequence", steps = [{ type = "mute" }] })"},
        {action::CycleInput{}, R"({ type = "cycle_input" })"},
    };
    for (const Row& r : rows) {
        Config c;
        c.buttons["1"].action = r.action;
        const std::string text = write(c);
        // fmt looks for placeholders in the format string alone, so the braces of the inline table
        // in r.text arrive unchanged.
        EXPECT_EQ(text, fmt::format("brightness = 60\n\n[buttons.1]\naction = {}\n", r.text));
        EXPECT_EQ(read_back(text), c);
    }
}

TEST(Writer, TypeComesFirstForEveryKind) {
    std::vector<Action> all = {
        action::Volume{1}, action::Mute{}, action::CycleOutput{}, action::SetOutput{"o"},
        action::CycleInput{}, action::SetInput{"i"}, action::Shell{"c"}, action::Open{"t"},
        action::App{"a"}, action::Brightness{2}, action::MicMute{},
        action::Http{"GET", "u", {{"n", "v"}}, {}, "b"}, action::Mqtt{"s", "t", "m", true, 1},
        action::Page{"p"}, action::Hotkey{"k"}, action::Media{MediaCommand::Next}, action::Vpn{},
        action::Ha{"s", "e", "d"}, action::HaAdjust{"e", 3}, action::Gitlab{"p", "b", GitlabCommand::Retry},
        action::Obs{ObsCommand::Mute, "n"}, action::Delay{5}, action::Sequence{{action::Vpn{}}},
    };
    // Ties the list to the number of action kinds: a new kind makes this fail until an example of
    // it is added. Only the count is compared, so each kind has to stand in the list once.
    ASSERT_EQ(all.size(), kActionKindCount);
    for (const Action& a : all) {
        auto t = serialize_action(a);
        ASSERT_TRUE(t.ok());
        // Has to end the test when it fails, since the next lines read fields[0].
        ASSERT_FALSE(t->fields.empty());
        EXPECT_EQ(t->fields[0].key, "type");
        EXPECT_EQ(t->fields[0].value.text, a.type_word());
        // The inline form puts an action on the right of a key, as in action = { type = "mute" },
        // and not under a header of its own.
        EXPECT_TRUE(t->inline_form);
    }
}

TEST(Writer, KeyOrderOfRecords) {
    // Fields are given values that differ from their defaults, as a key dropped by a skip rule
    // would have no position to check. The order of the assignments does not matter; the order in
    // the text is the writer's.
    Config c;
    c.brightness = 70;
    c.font = "/f.ttf";
    c.appearance = Appearance::Dark;
    // Assigned before the outputs but expected behind them in the text.
    c.audio.inputs = {OutputConfig{"in", {}, {}, {}}};
    c.audio.outputs = {OutputConfig{"out", "sym", "lab", Rgb{1, 2, 3}}};
    MqttServer s;
    s.name = "n";
    s.host = "h";
    s.tls = true;
    s.username = "u";
    s.password = "p";
    c.mqtt.servers = {s};
    c.homeassistant = {"hu", "ht"};
    c.gitlab = {"gu", "gt"};
    c.vpn.command = "v";
    c.obs = {"oa", "op"};
    c.saver = {5, SaverMode::Off, 3, false};
    c.announce_pages = false;
    KeyConfig k;
    k.label = "L";
    k.symbol = "S";
    k.icon = "I";
    // Black is the value of an empty Rgb, yet a colour that is set has to be written: "#000000" is
    // expected below.
    k.bg = Rgb{};
    k.fg = Rgb{255, 255, 255};
    k.show = Show::Obs;
    k.entity = "E";
    k.project = "P";
    k.branch = "B";
    k.url = "U";
    k.action = action::Mute{};
    k.long_ = action::Vpn{};
    k.double_ = action::MicMute{};
    c.keys["1"] = k;
    c.buttons["1"] = ButtonConfig{action::Mute{}, action::Vpn{}, action::MicMute{}};
    c.knobs["big"] = KnobConfig{action::Volume{1}, action::Volume{-1}, action::Mute{}, action::Vpn{},
                                action::MicMute{}};
    Page p;
    p.name = "Seite";
    p.apps = {"A"};
    p.keys["2"].label = "x";
    p.buttons["2"].action = action::Mute{};
    p.knobs["left"].press = action::Mute{};
    c.pages = {p};

    const std::string text = write(c);
    // Many needles recur, such as "url = " and "long = ", and it is the header listed before them
    // that ties them to their table. Orders are not shared between records: an audio output has
    // symbol before label, a key has label before symbol.
    expect_in_order(text, {"brightness = 70", "font = ", "appearance = \"dark\"", "announce_pages = false",
                           "[[audio.outputs]]", "match = \"out\"", "symbol = ", "label = ", "color = ",
                           "[[audio.inputs]]", "[[mqtt.servers]]", "name = ", "host = ", "port = ", "tls = ",
                           "username = ", "password = ", "[homeassistant]", "url = ", "token = ", "[gitlab]",
                           "url = ", "token = ", "[vpn]", "[obs]", "address = ", "password = ", "[saver]",
                           "after_minutes = 5", "mode = \"off\"", "dim_to = 3", "off_when_locked = false",
                           "[keys.1]", "label = ", "symbol = ", "icon = ", "bg = \"#000000\"",
                           "fg = \"#ffffff\"", "show = \"obs\"", "entity = ", "project = ", "branch = ",
                           "url = ", "action = ", "long = ", "double = ", "[buttons.1]", "action = ",
                           "long = ", "double = ", "[knobs.big]", "cw = ", "ccw = ", "press = ", "long = ",
                           "double = ", "[[pages]]", "name = \"Seite\"", "apps = [\"A\"]", "[pages.keys.2]",
                           "[pages.buttons.2]", "[pages.knobs.left]"});
    EXPECT_EQ(read_back(text), c);
}

TEST(Writer, PrettyArraysOneElementPerLine) {
    Config c;
    Page p;
    p.name = "P";
    // Two elements are needed to see the spread form. An array of one stays on its line, as apps =
    // ["A"] does in the test before.
    p.apps = {"Safari", "Mail"};
    p.buttons["1"].action =
        action::Sequence{{action::Mute{}, action::Sequence{{action::Vpn{}, action::Delay{5}}}}};
    c.pages = {p};
    const std::string text = write(c);
    // Each array level indents by four spaces, so the steps of the inner sequence stand at eight,
    // and each element ends in a comma, the last one too. The line breaks fall only inside the
    // brackets of arrays, because TOML 1.0 does not allow them between the keys of an inline
    // table.
    EXPECT_EQ(text,
              "brightness = 60\n"
              "\n"
              "[[pages]]\n"
              "name = \"P\"\n"
              "apps = [\n"
              "    \"Safari\",\n"
              "    \"Mail\",\n"
              "]\n"
              "\n"
              "[pages.buttons.1]\n"
              "action = { type = \"sequence\", steps = [\n"
              "    { type = \"mute\" },\n"
              "    { type = \"sequence\", steps = [\n"
              "        { type = \"vpn\" },\n"
              "        { type = \"delay\", ms = 5 },\n"
              "    ] },\n"
              "] }\n");
    EXPECT_EQ(read_back(text), c);

    // Without pretty the same arrays go on one line and lose the comma at the end; the config read
    // from it has to be the same.
    auto compact = serialize_config(c, WriterSettings{.pretty = false});
    ASSERT_TRUE(compact.ok());
    EXPECT_NE(compact->find("apps = [\"Safari\", \"Mail\"]"), std::string::npos);
    EXPECT_EQ(read_back(*compact), c);
}

// The pages come out one `[[pages]]` entry at a time, each after a blank
// line, and together they are the document.
TEST(Writer, PagesAreHandedOutOneByOne) {
    Config c;
    c.keys["1"].label = "Start";
    for (const char* name : {"Eins", "Zwei"}) {
        Page p;
        p.name = name;
        p.keys["2"].label = std::string(name) + " 2";
        c.pages.push_back(std::move(p));
    }
    std::vector<std::string> pieces;
    // Each view is copied into a string, so the pieces collected here do not depend on how long
    // the writer keeps its buffer.
    ASSERT_TRUE(write_config(c, [&](std::string_view piece) { pieces.emplace_back(piece); }).ok());
    // Two pages make three pieces. The first holds everything before the pages, and each later one
    // brings its own blank line, so the pieces can be joined without a separator.
    EXPECT_EQ(pieces, (std::vector<std::string>{
                          "brightness = 60\n"
                          "\n"
                          "[keys.1]\n"
                          "label = \"Start\"\n",
                          "\n"
                          "[[pages]]\n"
                          "name = \"Eins\"\n"
                          "\n"
                          "[pages.keys.2]\n"
                          "label = \"Eins 2\"\n",
                          "\n"
                          "[[pages]]\n"
                          "name = \"Zwei\"\n"
                          "\n"
                          "[pages.keys.2]\n"
                          "label = \"Zwei 2\"\n",
                      }));
    std::string whole;
    for (const std::string& p : pieces) whole += p;
    EXPECT_EQ(read_back(whole), c);
}

// A page nested too deep is named by its number, after the pages before it
// were handed out.
TEST(Writer, APageNestedTooDeepIsNamedByItsNumber) {
    Config c;
    c.pages.resize(3);
    for (size_t i = 0; i < c.pages.size(); ++i) c.pages[i].name = "Seite " + std::to_string(i + 1);
    Action a = action::Mute{};
    // 200 levels are far beyond what any place accepts, so the test does not depend on the exact
    // limit.
    for (int i = 0; i < 200; ++i) a = action::Sequence{{a}};
    // Index 2 is reported as pages.3: the message counts pages from one.
    c.pages[2].buttons["1"].action = a;
    size_t pieces = 0;
    auto written = write_config(c, [&](std::string_view) { ++pieces; });
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().full(),
              "„pages.3.buttons.1.action“ ist zu tief verschachtelt – so ließe sich die Datei nicht wieder einlesen");
    // The start piece and pages 1 and 2 are out before page 3 is refused. Whoever calls
    // write_config therefore holds half a document after an error and must not treat the pieces as
    // a finished one.
    EXPECT_EQ(pieces, 3u);
}

TEST(Writer, QuotesEveryControlCharacter) {
    struct Row {
        // A std::string and not a char pointer, because one row contains a NUL byte, at which a C
        // string would end.
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"", R"("")"},
        {"a\"b", R"("a\"b")"},
        {"C:\\x\\", R"("C:\\x\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")"},
        {"'''\"\"\"", R"("'''\"\"\"")"},
        {"äöü€😀", "\"äöü€😀\""},
        {"\u0085\u2028", "\"\u0085\u2028\""},
    };
    for (const Row& r : rows) EXPECT_EQ(toml_quote(r.in), r.out);
}

// Texts a user can type into the window or a shell command can hold.
std::vector<std::string> hostile_texts() {
    // Among these are texts that look like TOML themselves: quotes of both kinds, ready-made
    // escapes, comments, headers and whole key lines. They must come back as plain text and not be
    // taken for structure.
    std::vector<std::string> t = {
        "",
        " ",
        "\"",
        "\\",
        "'''",
        "\"\"\"",
        "'",
        "a\tb",
        "line1\nline2\r\n",
        "osascript -e 'tell app \"Music\" to play' && echo \"\\$HOME\\\\\" # comment",
        "\\u0041 \\n \\\"",
        "ß İ Ǆ € 😀 \u200b \u00a0 \ufeff",
        "]] [[x]] = { } #",
        "key = \"value\"\n[table]",
    };
    std::string controls;
    // Appended one by one, so the NUL at the start is kept; with 0x7f this makes 33 bytes.
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += '\x7f';
    t.push_back(controls);
    std::string ascii;
    // The 95 printable characters from the space to the tilde.
    for (int c = 0x20; c < 0x7f; ++c) ascii += static_cast<char>(c);
    t.push_back(ascii);
    return t;
}

Action hostile_action(const std::string& s) {
    // Puts the same text into the string fields of many action kinds, into the names and values of
    // inline tables within arrays, and into a sequence inside the sequence.
    return action::Sequence{{
        action::Shell{s},
        action::Http{s, s, {{s, s}, {s, s}}, {{s, s}}, s},
        action::Mqtt{s, s, s.empty() ? "x" : s, true, 2},
        action::Ha{s, s, s},
        action::Gitlab{s, s, GitlabCommand::Open},
        action::Obs{ObsCommand::Scene, s},
        action::Sequence{{action::Page{s}, action::Hotkey{s}, action::SetOutput{s}, action::Open{s}}},
    }};
}

TEST(Writer, HostileStringsRoundTrip) {
    for (const std::string& s : hostile_texts()) {
        // The quoted form keeps control characters readable in a failure message, and the byte
        // count tells apart texts that look alike.
        SCOPED_TRACE(testing::Message() << "text of " << s.size() << " bytes: " << toml_quote(s));
        Config c;
        c.font = s;
        c.homeassistant = {s, s};
        c.gitlab = {s, s};
        c.vpn.command = s;
        c.obs = {s, s};
        MqttServer m;
        m.name = s;
        m.host = s;
        m.username = s;
        m.password = s;
        // Equal entries are not merged: both servers have to come back, and so do the two equal
        // pages further down.
        c.mqtt.servers = {m, m};
        c.audio.outputs = {OutputConfig{s, s, s, Rgb{9, 8, 7}}};
        // One input has a label without a symbol, the other a symbol without a label, so that
        // neither value can slip into the other's place.
        c.audio.inputs = {OutputConfig{s, {}, s, {}}, OutputConfig{s, s, {}, {}}};
        KeyConfig k;
        k.label = s;
        k.symbol = s;
        k.icon = s;
        k.entity = s;
        k.project = s;
        k.branch = s;
        k.url = s;
        k.action = hostile_action(s);
        c.keys["1"] = k;
        c.keys[s] = k;  // map names are any text until the store checks them
        // Here the text becomes part of a header, where each name has to be quoted on its own. A
        // text with a dot or a bracket would otherwise split the header or end it early, and the
        // empty text would leave no name at all.
        c.buttons[s].long_ = hostile_action(s);
        c.knobs[s + "x"].double_ = hostile_action(s);
        Page p;
        p.name = s;
        p.apps = {s, s, s};
        p.keys[s] = k;
        p.buttons["2"].double_ = hostile_action(s);
        c.pages = {p, p};

        const std::string text = write(c);
        EXPECT_EQ(read_back(text), c);

        // The same page once more as a document of its own, in which its tables stand at the top
        // level and not below pages.
        auto page_text = serialize_page_document(p);
        ASSERT_TRUE(page_text.ok());
        auto page = read_page_text(*page_text);
        ASSERT_TRUE(page.ok()) << page.error().display() << *page_text;
        EXPECT_EQ(*page, p);
    }
}

TEST(Writer, InvalidUtf8Fails) {
    Config c;
    // The byte 0xff does not occur in UTF-8 at all. Paths and other texts are refused with
    // different messages, so both are compared.
    c.font = std::filesystem::path(std::string("/fonts/\xff.ttf"));
    auto r = serialize_config(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "path contains invalid UTF-8 characters");

    Config d;
    // 0xc3 opens a character of two bytes, and the second one is missing.
    d.keys["2"].icon = std::filesystem::path(std::string("\xc3"));
    ASSERT_FALSE(serialize_config(d).ok());

    // A text that is not UTF-8 would make the file unreadable: refused too.
    Config e;
    // The first two of the three bytes of a character such as €: a text cut off in the middle.
    e.keys["1"].label = std::string("a\xe2\x82");
    auto t = serialize_config(e);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().full(), "text contains invalid UTF-8 characters");

    Page p;
    // An overlong form: the two bytes decode to 0x2f, the slash, which UTF-8 allows only as a
    // single byte.
    p.name = "\xc0\xaf";
    EXPECT_FALSE(serialize_page_document(p).ok());
}

TEST(Writer, PageDocument) {
    Page p;
    p.name = "Musik";
    p.keys["1"].label = "Play";
    p.knobs["right"].cw = action::Volume{2};
    auto text = serialize_page_document(p);
    ASSERT_TRUE(text.ok());
    // On its own a page has neither the [[pages]] header nor the pages prefix: [keys.1] and not
    // [pages.keys.1].
    EXPECT_EQ(*text,
              "name = \"Musik\"\n"
              "\n"
              "[keys.1]\n"
              "label = \"Play\"\n"
              "\n"
              "[knobs.right]\n"
              "cw = { type = \"volume\", delta = 2 }\n");
    auto back = read_page_text(*text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, p);
}

TEST(Writer, DeepSequencesRoundTrip) {
    Action a = action::Mute{};
    // The second step keeps each array at two elements, so all 60 levels are spread over lines and
    // indented, where a single step would stay on one line.
    for (int i = 0; i < 60; ++i) a = action::Sequence{{a, action::Vpn{}}};
    Config c;
    c.keys["1"].action = a;
    EXPECT_EQ(read_back(write(c)), c);
}

// `levels` sequences, one inside the other, around a mute.
Action nested_sequences(int levels) {
    Action a = action::Mute{};
    for (int i = 0; i < levels; ++i) a = action::Sequence{{a}};
    return a;
}

TomlTable under(const std::string& key, TomlValue v) {
    TomlTable t;
    // The key is stored as it stands; a path of several tables is built by nesting calls, as in
    // under("keys", table_of(under("1", ...))).
    t.fields.push_back(TomlField{key, std::move(v)});
    return t;
}

TomlValue table_of(TomlTable t) {
    TomlValue v;
    v.kind = TomlValue::Kind::Table;
    v.table = std::move(t);
    return v;
}

// The writer refuses exactly what the reader refuses: at every place an
// action can stand, the deepest nesting it writes reads back, and the next
// level, written without the check, is what the reader calls too deep.
TEST(Writer, NestingStopsWhereTheReaderStops) {
    // Each place brings its own way to write, read and build the document, because the tables
    // around an action use up part of the depth and the limit may differ from place to place.
    struct Place {
        const char* name;
        const char* path;
        Result<std::string> (*write)(const Action&);
        bool (*reads_back)(const std::string&, const Action&);
        TomlTable (*unchecked)(const Action&);  // the same document, not checked
    };
    const Place places[] = {
        {"start page key", "keys.1.action",
         [](const Action& a) {
             Config c;
             c.keys["1"].action = a;
             return serialize_config(c);
         },
         [](const std::string& text, const Action& a) {
             auto r = read_config_text(text);
             return r.ok() && r->keys.at("1").action == a;
         },
         [](const Action& a) {
             KeyConfig k;
             k.action = a;
             // Dereferenced without asking ok, although the action is too deep by then: the
             // nesting check belongs to the calls that write a whole document, not to the ones
             // that build a single record.
             return under("keys", table_of(under("1", table_of(*serialize_key_config(k)))));
         }},
        {"knob of a page", "pages.1.knobs.big.ccw",
         [](const Action& a) {
             Config c;
             c.pages.push_back(Page{"P", {}, {}, {}, {}});
             c.pages[0].knobs["big"].ccw = a;
             return serialize_config(c);
         },
         [](const std::string& text, const Action& a) {
             auto r = read_config_text(text);
             return r.ok() && r->pages.at(0).knobs.at("big").ccw == a;
         },
         [](const Action& a) {
             Page p{"P", {}, {}, {}, {}};
             p.knobs["big"].ccw = a;
             // The array of pages is put together by hand, since serialize_config would refuse
             // this depth.
             TomlValue pages;
             pages.kind = TomlValue::Kind::Array;
             pages.elements.push_back(table_of(*serialize_page(p)));
             return under("pages", std::move(pages));
         }},
        {"page document", "buttons.2.long",
         [](const Action& a) {
             Page p{"P", {}, {}, {}, {}};
             p.buttons["2"].long_ = a;
             return serialize_page_document(p);
         },
         [](const std::string& text, const Action& a) {
             auto r = read_page_text(text);
             return r.ok() && r->buttons.at("2").long_ == a;
         },
         [](const Action& a) {
             Page p{"P", {}, {}, {}, {}};
             p.buttons["2"].long_ = a;
             return *serialize_page(p);
         }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        int refused = 0;
        // Stops at the first level that is refused. If nothing is refused up to 200, refused stays
        // 0.
        for (int levels = 50; levels <= 200 && refused == 0; ++levels) {
            if (!place.write(nested_sequences(levels)).ok()) refused = levels;
        }
        // Catches both a writer that refuses nothing, with refused at 0, and one that gives up far
        // too early. It also ensures that refused - 1 is a level the loop has seen succeed.
        ASSERT_GT(refused, 90);
        const auto deepest = place.write(nested_sequences(refused - 1));
        ASSERT_TRUE(deepest.ok());
        EXPECT_TRUE(place.reads_back(*deepest, nested_sequences(refused - 1)));

        const auto too_deep = place.write(nested_sequences(refused));
        EXPECT_EQ(too_deep.error().full(),
                  fmt::format("„{}“ ist zu tief verschachtelt – so ließe sich die Datei nicht wieder einlesen",
                              place.path));
        // The same level without the check has to fail in the parser. Together with the round trip
        // above this holds the limit from both sides: for a start page key 98 reads back and 99
        // does not.
        const std::string unchecked = write_toml_document(place.unchecked(nested_sequences(refused)));
        auto read = toml::parse(unchecked);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, "nesting too deep for the reader");
    }
}

// On the start page a key's action holds 98 sequences around a mute; a
// sequence without steps may stand one level deeper.
TEST(Writer, NestingLimitOfAStartPageKey) {
    Config c;
    c.keys["1"].action = nested_sequences(98);
    EXPECT_EQ(read_back(write(c)), c);
    c.keys["1"].action = nested_sequences(99);
    EXPECT_FALSE(serialize_config(c).ok());

    Action empty = action::Sequence{};
    // One empty sequence plus 98 around it makes 99. The innermost has no step, so there are 99
    // inline tables inside each other, as many as with 98 sequences around a mute. One more,
    // below, is refused.
    for (int i = 1; i < 99; ++i) empty = action::Sequence{{empty}};
    c.keys["1"].action = empty;
    EXPECT_EQ(read_back(write(c)), c);
    c.keys["1"].action = action::Sequence{{empty}};
    EXPECT_FALSE(serialize_config(c).ok());
}

}  // namespace
}  // namespace vestrel::config
