/*
 * Tests how a key's face is chosen. Each test builds a key configuration and an audio or live
 * status by hand, passes them to live_value_face or status_face, and mostly compares the whole
 * KeyFace with one from expect_face, so an unexpected change in a single field fails. Where the
 * picture itself matters, render_key_image draws the face for a pixel comparison or for a PNG.
 * Several tests change the same key and status step by step, so the order of their checks matters.
 */
#include "render/faces.hpp"
#include "render/renderer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::render {
namespace {

using config::Rgb;

// The backgrounds the faces must fall back to or signal with. kOwnBg and kOwnFg appear only where
// a test has put them into the key, so finding them in a face proves that the key's own setting
// came through.
constexpr Rgb kDefaultBg{0x1C, 0x1C, 0x1E};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
constexpr Rgb kGrey{0x3A, 0x3A, 0x3C};
constexpr Rgb kRed{0xD7, 0x00, 0x15};
constexpr Rgb kGreen{0x1F, 0x8A, 0x3B};
constexpr Rgb kOwnBg{0x10, 0x20, 0x30};
constexpr Rgb kOwnFg{0xEE, 0xDD, 0xCC};

// Fields not set here, such as the icon, keep their KeyFace defaults, so a comparison also demands
// that the tested function left them alone.
KeyFace expect_face(std::string label, std::optional<std::string> symbol, Rgb bg, Rgb fg = kWhite,
                    std::optional<float> level = std::nullopt) {
    KeyFace f;
    f.label = std::move(label);
    f.symbol = std::move(symbol);
    f.level = level;
    f.bg = bg;
    f.fg = fg;
    return f;
}

// The label and symbol are bait: if an audio face picked up "eigenes" or "gear", the comparison
// with the expected face would fail.
config::KeyConfig key_showing(config::Show show) {
    config::KeyConfig k;
    k.show = show;
    k.label = "eigenes";  // ignored by the audio kinds
    k.symbol = "gear";
    return k;
}

// Saves the drawn face as a PNG for inspection by eye; it compares nothing.
void look(const std::string& name, const KeyFace& face) {
    test::save_png("face-" + name, render_key_image(face, test::dejavu()));
}

// No key configuration at all, unlike an empty one, which gets the default background in the next
// test. The pixels are compared too: all 144 x 144 must be black.
TEST(LiveValueFace, UnboundKeyIsABlackSquare) {
    const KeyFace f = live_value_face(std::nullopt, {}, {});
    EXPECT_EQ(f, expect_face("", std::nullopt, {0, 0, 0}));
    EXPECT_EQ(render_key_image(f, test::dejavu()), RgbImage::filled(144, 144, 0, 0, 0));
}

TEST(LiveValueFace, KeyWithoutShowShowsItsOwnLook) {
    config::Config cfg;
    cfg.config_dir = "/home/anna/.config/vestrel";
    config::KeyConfig k;
    EXPECT_EQ(live_value_face(k, cfg, {}), expect_face("", std::nullopt, kDefaultBg));

    k.label = "Terminal";
    k.symbol = "terminal-window";
    k.bg = kOwnBg;
    k.fg = kOwnFg;
    // A relative icon path is resolved against config_dir, as the expected face shows.
    k.icon = "icons/term.png";
    KeyFace expected = expect_face("Terminal", "terminal-window", kOwnBg, kOwnFg);
    expected.icon = "/home/anna/.config/vestrel/icons/term.png";
    EXPECT_EQ(live_value_face(k, cfg, {}), expected);

    k.icon.reset();
    k.symbol = "   ";  // a blank symbol counts as none
    EXPECT_EQ(live_value_face(k, cfg, {}), expect_face("Terminal", std::nullopt, kOwnBg, kOwnFg));
    k.symbol = " gear ";  // kept as written
    EXPECT_EQ(live_value_face(k, cfg, {}).symbol, " gear ");
}

// An optional left out means that the entry does not override that part of the device's face.
config::OutputConfig entry(std::string match, std::optional<std::string> label = std::nullopt,
                           std::optional<std::string> symbol = std::nullopt, std::optional<Rgb> color = std::nullopt) {
    config::OutputConfig e;
    e.match = std::move(match);
    e.label = std::move(label);
    e.symbol = std::move(symbol);
    e.color = color;
    return e;
}

// Without an output the face is grey. Otherwise the device name provides the label and a fitting
// symbol, and a matching configuration entry can replace label, symbol and background. The key's
// own text colour stays in every case.
TEST(LiveValueFace, OutputDevice) {
    config::Config cfg;
    audio::AudioStatus st;
    config::KeyConfig k = key_showing(config::Show::Output);
    k.fg = kOwnFg;

    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Kein Ton", "speaker-slash", kGrey, kOwnFg));

    st.output = "USB-Kopfhörer";
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("USB-Kopfhörer", "headphones", kDefaultBg, kOwnFg));
    st.output = "Beamer (HDMI)";
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Beamer (HDMI)", "monitor", kDefaultBg, kOwnFg));

    // Three rules at once for "Beamer (HDMI)": a blank match applies to nothing, or "nie" would
    // show; "hdmi" matches part of the name regardless of case; and "beamer" would match as well,
    // but the first hit wins.
    cfg.audio.outputs = {entry("   ", "nie"), entry("hdmi", "Beamer", "projector-screen", kRed),
                         entry("beamer", "zweiter Treffer")};
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Beamer", "projector-screen", kRed, kOwnFg));
    look("output-entry", live_value_face(k, cfg, st));

    // An entry that only matches takes the device's name, symbol and the own background.
    cfg.audio.outputs = {entry("HDMI")};
    k.bg = kOwnBg;
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Beamer (HDMI)", "monitor", kOwnBg, kOwnFg));

    // No entry matches.
    st.output = "Eingebaute Lautsprecher";
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Eingebaute Lautsprecher", "speaker-high", kOwnBg, kOwnFg));
}

// The symbol depends on the direction as well as the name: "Kopfhörer" gave headphones as an
// output, while "Kopfhörer-Mikro" as an input gives a microphone.
TEST(LiveValueFace, InputDevice) {
    config::Config cfg;
    audio::AudioStatus st;
    const config::KeyConfig k = key_showing(config::Show::Input);
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Kein Mikro", "microphone-slash", kGrey));
    st.input = "Arctis Nova";
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Arctis Nova", "headset", kDefaultBg));
    st.input = "Kopfhörer-Mikro";
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Kopfhörer-Mikro", "microphone", kDefaultBg));
    // Output entries do not apply to inputs.
    cfg.audio.outputs = {entry("mikro", "falsch")};
    // Sets a label and a colour but no symbol, so the microphone derived from the device name
    // stays.
    cfg.audio.inputs = {entry("MIKRO", "Mikro", std::nullopt, kGreen)};
    EXPECT_EQ(live_value_face(k, cfg, st), expect_face("Mikro", "microphone", kGreen));
}

// The rows sit on the symbol's limits: 0 is speaker-none, 1 to 33 speaker-low, 34 and up
// speaker-high. The level is the volume divided by 100, so 33 gives 0.33. Muted wins over an
// unknown volume and sets the level to 0, whereas an unknown volume has no level at all, even with
// 55 in the status.
TEST(LiveValueFace, Volume) {
    const config::KeyConfig k = key_showing(config::Show::Volume);
    struct Case {
        bool muted, known;
        uint8_t volume;
        KeyFace expected;
    } cases[] = {
        {false, true, 0, expect_face("0%", "speaker-none", kDefaultBg, kWhite, 0.0f)},
        {false, true, 1, expect_face("1%", "speaker-low", kDefaultBg, kWhite, 0.01f)},
        {false, true, 33, expect_face("33%", "speaker-low", kDefaultBg, kWhite, 0.33f)},
        {false, true, 34, expect_face("34%", "speaker-high", kDefaultBg, kWhite, 0.34f)},
        {false, true, 100, expect_face("100%", "speaker-high", kDefaultBg, kWhite, 1.0f)},
        {true, true, 80, expect_face("Stumm", "speaker-x", kRed, kWhite, 0.0f)},
        {true, false, 0, expect_face("Stumm", "speaker-x", kRed, kWhite, 0.0f)},
        {false, false, 55, expect_face("–", "speaker-none", kDefaultBg)},
    };
    for (const auto& c : cases) {
        audio::AudioStatus st;
        st.output_muted = c.muted;
        st.volume_known = c.known;
        st.volume = c.volume;
        EXPECT_EQ(live_value_face(k, {}, st), c.expected) << c.expected.label;
    }
    audio::AudioStatus st;
    st.volume_known = true;
    st.volume = 42;
    look("volume-42", live_value_face(k, {}, st));
}

// Muted and missing microphones share a symbol; only label and background tell them apart.
TEST(LiveValueFace, Microphone) {
    const config::KeyConfig k = key_showing(config::Show::Mic);
    const std::pair<audio::MicState, KeyFace> cases[] = {
        {audio::MicState::Live, expect_face("Mikro an", "microphone", kDefaultBg)},
        {audio::MicState::Muted, expect_face("Stumm", "microphone-slash", kRed)},
        {audio::MicState::None, expect_face("Kein Mikro", "microphone-slash", kGrey)},
    };
    for (const auto& [mic, expected] : cases) {
        audio::AudioStatus st;
        st.mic = mic;
        EXPECT_EQ(live_value_face(k, {}, st), expected) << expected.label;
    }
}

// A key bound to one Home Assistant entity. set() stores a value under that source, replacing the
// previous one, and face() passes the source explicitly, so the key's entity text plays no part in
// the lookup. googletest builds a new fixture for each test, so nothing carries over.
struct LiveFixture : testing::Test {
    live::LiveSource source{live::source::HaEntity{"light.buero"}};
    config::KeyConfig key;
    audio::AudioStatus status;
    LiveFixture() { key.show = config::Show::Ha; key.entity = "light.buero"; }
    void set(live::LiveValue v) { status.live_values[source] = std::move(v); }
    KeyFace face() const { return live_value_face(key, {}, status, source); }
};

// The key has no background of its own during the loop, so tone 0 shows its fallback colour. Once
// kOwnBg is set, it replaces only that fallback: tone 2 still turns the key green.
TEST_F(LiveFixture, ToneChoosesTheBackground) {
    const std::pair<uint8_t, Rgb> tones[] = {
        {0, {0xFF, 0x9F, 0x0A}}, {1, {0x1C, 0x1C, 0x1E}}, {2, kGreen}, {3, kRed}, {4, {0x0A, 0x84, 0xFF}}, {5, kGrey},
    };
    for (const auto& [tone, bg] : tones) {
        set({"21,5 °C", "thermometer", false, tone});
        EXPECT_EQ(face(), expect_face("21,5 °C", "thermometer", bg)) << int(tone);
    }
    key.bg = kOwnBg;  // tone 0 takes the key's own background
    set({"an", "lightbulb", false, 0});
    EXPECT_EQ(face().bg, kOwnBg);
    set({"an", "lightbulb", false, 2});
    EXPECT_EQ(face().bg, kGreen);
    look("live-tone", face());
}

// The key's own texts replace the value's, but the background still follows the tone, so a
// relabelled key keeps showing its state.
TEST_F(LiveFixture, OwnLabelAndSymbolWinOverTheValue) {
    key.label = "Büro";
    key.symbol = "lamp";
    set({"an", "lightbulb", false, 2});
    EXPECT_EQ(face(), expect_face("Büro", "lamp", kGreen));
    key.symbol = "  ";  // blank: the value's symbol shows
    EXPECT_EQ(face(), expect_face("Büro", "lightbulb", kGreen));
    set({"an", "", false, 2});  // an empty symbol name draws none
    // The empty name is passed on as an empty string, not as a missing symbol. The two faces
    // therefore differ as values, and the next check compares their pictures instead.
    EXPECT_EQ(face().symbol, "");
    EXPECT_EQ(render_key_image(face(), test::dejavu()), render_key_image(expect_face("Büro", std::nullopt, kGreen), test::dejavu()));
}

// In the "on" phase the face turns to black on white, and even the key's own text colour gives
// way. In the other phase it looks like a face that does not blink.
TEST_F(LiveFixture, BlinkAlternatesWithThePhase) {
    key.fg = kOwnFg;
    set({"Fehler", "warning", true, 3});
    status.blink_phase = false;
    EXPECT_EQ(face(), expect_face("Fehler", "warning", kRed, kOwnFg));
    status.blink_phase = true;
    EXPECT_EQ(face(), expect_face("Fehler", "warning", kWhite, {0, 0, 0}));
    look("live-blink-on", face());
    set({"Fehler", "warning", false, 3});  // no blink flag: the phase does not matter
    EXPECT_EQ(face(), expect_face("Fehler", "warning", kRed, kOwnFg));
}

// Before the first value arrives, the key is grey with "…" and a gear, each of which the key's own
// label or symbol replaces.
TEST_F(LiveFixture, WithoutValueTheKeyWaits) {
    EXPECT_EQ(face(), expect_face("…", "gear", kGrey));
    look("live-waiting", face());
    key.label = "Büro";
    key.symbol = "lamp";
    EXPECT_EQ(face(), expect_face("Büro", "lamp", kGrey));
    // A value for another source does not count.
    status.live_values[live::LiveSource{live::source::Vpn{}}] = {"an", "lock", false, 2};
    EXPECT_EQ(face(), expect_face("Büro", "lamp", kGrey));
    // Nor without a source.
    set({"an", "lightbulb", false, 2});
    // An explicit nullopt means "no source" and keeps the key waiting although a value is stored.
    // Leaving the argument out, as in the next test, derives the source from the key instead.
    EXPECT_EQ(live_value_face(key, {}, status, std::nullopt), expect_face("Büro", "lamp", kGrey));
}

// The source derived from the key must equal the one the value is stored under, or the lookup
// misses. So "  light.buero " has to become "light.buero".
TEST_F(LiveFixture, WithoutGivenSourceTheKeysOwnSettingsNameIt) {
    key.entity = "  light.buero ";  // trimmed, as the live hub names it
    set({"an", "lightbulb", false, 2});
    EXPECT_EQ(live_value_face(key, {}, status), expect_face("an", "lightbulb", kGreen));
    key.entity = "light.kueche";  // another entity: no value yet
    EXPECT_EQ(live_value_face(key, {}, status), expect_face("…", "gear", kGrey));
    // A status key and a GitLab key with a blank branch.
    config::KeyConfig probe;
    probe.show = config::Show::Status;
    // The spaces around the address must go as well, since the value is stored under the trimmed
    // one.
    probe.url = " http://nas.local/ ";
    status.live_values[live::LiveSource{live::source::Status{"http://nas.local/"}}] = {"404", "x-circle", false, 3};
    EXPECT_EQ(live_value_face(probe, {}, status), expect_face("404", "x-circle", kRed));
    config::KeyConfig pipeline;
    pipeline.show = config::Show::Gitlab;
    pipeline.project = "gruppe/projekt";
    // A blank branch has to count as none, matching the source stored with nullopt; kept as two
    // spaces, it would name a different source and the key would go on waiting.
    pipeline.branch = "  ";
    status.live_values[live::LiveSource{live::source::Gitlab{"gruppe/projekt", std::nullopt}}] = {
        "projekt", "check-circle", false, 2};
    EXPECT_EQ(live_value_face(pipeline, {}, status), expect_face("projekt", "check-circle", kGreen));
}

// 0 is the failure look and 2 the pending one. 7 lies outside the kinds 0 to 2 and must get the
// same look as success.
TEST(StatusFace, ByKind) {
    EXPECT_EQ(status_face(0, "Fehler"), expect_face("Fehler", "x-circle", kRed));
    EXPECT_EQ(status_face(1, "OK"), expect_face("OK", "check-circle", kGreen));
    EXPECT_EQ(status_face(2, "…"), expect_face("…", "hourglass-medium", kGrey));
    EXPECT_EQ(status_face(7, "Gesendet"), expect_face("Gesendet", "check-circle", kGreen));
    look("status-failure", status_face(0, "Timeout"));
    look("status-success", status_face(1, "Gesendet"));
    look("status-pending", status_face(2, "…"));
}

}  // namespace
}  // namespace vestrel::render
