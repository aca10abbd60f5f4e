/*
 * Derives a whole configuration from page and control numbers, without randomness or state that
 * changes between calls. large_config sets the fixed service settings, then calls make_keys,
 * make_buttons and make_knobs with index 0 for the start page and with 1 upwards for the pages
 * behind it. These helpers turn page and slot into a kind number and a text number, and
 * make_action turns that pair into one action, calling itself for the steps of a sequence.
 * saved_config_file sends the result through config_file_text, while collect_kinds walks finished
 * actions to find which kinds occur.
 */
#include "common/large_config.hpp"

#include "config/save.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace vestrel::bench {

using namespace config;

namespace {

// An action of kind `kind`, its texts varied by n; page links go to one of
// `pages` pages.
Action make_action(size_t kind, size_t n, int depth, size_t pages) {
    using namespace action;
    // Callers pass kind numbers that grow with the page, and the modulus wraps them, so
    // consecutive numbers visit the kinds in turn.
    switch (static_cast<ActionKind>(kind % kActionKindCount)) {
        // The cast comes before the subtraction, so n = 0 gives -5 and not a wrapped unsigned
        // value; the range is -5 to 5.
        case ActionKind::Volume: return Volume{int32_t(n % 11) - 5};
        case ActionKind::Mute: return Mute{};
        case ActionKind::CycleOutput: return CycleOutput{};
        case ActionKind::SetOutput: return SetOutput{fmt::format("Kopfhörer „Studio {}“", n)};
        case ActionKind::CycleInput: return CycleInput{};
        case ActionKind::SetInput: return SetInput{fmt::format("USB-Mikrofon {}", n)};
        case ActionKind::Shell:
            return Shell{fmt::format("osascript -e 'display notification \"Sicherung {} läuft\"' && "
                                     "rsync -a ~/Dokumente/ /Volumes/Backup/{}/",
                                     n, n)};
        case ActionKind::Open: return Open{fmt::format("https://wiki.example.org/Seite/{}?ansicht=voll", n)};
        case ActionKind::App: return App{n % 2 ? "Safari" : "Systemeinstellungen"};
        case ActionKind::Brightness: return Brightness{int32_t(n % 21) - 10};
        case ActionKind::MicMute: return MicMute{};
        case ActionKind::Http: {
            Http h;
            h.method = "POST";
            h.url = fmt::format("https://hooks.example.org/api/v2/szenen/{}", n);
            h.query = {{"quelle", "streamdeck"}, {"seite", std::to_string(n)}};
            h.headers = {{"Authorization", "Bearer abcdef0123456789"}, {"Content-Type", "application/json"}};
            // Doubled braces are fmt's escape for literal ones. The Mqtt payload below has single
            // braces because it is not a format string.
            h.body = fmt::format(R"({{"szene": "Wohnzimmer {}", "helligkeit": 80, "übergang": 2}})", n);
            return h;
        }
        case ActionKind::Mqtt:
            // Both server names must stay among those large_config puts in cfg.mqtt.servers.
            return Mqtt{n % 2 ? "zuhause" : "büro", fmt::format("haus/licht/raum{}/set", n % 9),
                        R"({"state": "TOGGLE"})", n % 3 == 0, uint8_t(n % 3)};
        // Gives 1 to pages, the numbers large_config uses in page names, and needs pages to be at
        // least 1. With 30 pages, n = 28 links to page 30 and n = 29 wraps to page 1.
        case ActionKind::Page: return action::Page{fmt::format("Seite {}", (n + 1) % pages + 1)};
        case ActionKind::Hotkey: return Hotkey{n % 2 ? "cmd+shift+4" : "ctrl+alt+cmd+l"};
        case ActionKind::Media: return Media{MediaCommand(n % 3)};
        case ActionKind::Vpn: return action::Vpn{};
        case ActionKind::Ha: return Ha{"light.toggle", fmt::format("light.küche_{}", n), R"({"brightness_pct": 60})"};
        case ActionKind::HaAdjust: return HaAdjust{fmt::format("light.flur_{}", n), int32_t(n % 7) - 3};
        case ActionKind::Gitlab:
            return action::Gitlab{fmt::format("gruppe/projekt-{}", n), std::string("main"), GitlabCommand(n % 2)};
        case ActionKind::Obs: return action::Obs{ObsCommand(n % 5), fmt::format("Szene {}", n)};
        case ActionKind::Delay: return Delay{uint32_t(100 + n % 900)};
        case ActionKind::Sequence: {
            Sequence s;
            for (size_t i = 0; i < 4; ++i) {
                // Steps of three spread the kinds: n = 0 picks 0, 3, 6 and 9.
                const size_t k = (n + 3 * i) % (kActionKindCount - 1);  // no sequence here …
                s.steps.push_back(make_action(k, n + i, depth + 1, pages));
            }
            if (depth == 0) s.steps.push_back(make_action(size_t(ActionKind::Sequence), n + 7, 1, pages));  // … but one nested
            // This cut and the depth test above end the recursion. An outer sequence has five
            // steps; for n = 0 the fifth is a sequence built with n = 7, which keeps only its
            // steps of kinds 7 and 10.
            if (depth > 0) s.steps.resize(2);
            return s;
        }
    }
    // Reached only for a kind without a case above. Such a kind would come out as Mute, and the
    // kind count that config_bench checks would fall short.
    return Mute{};
}

KeyMap make_keys(size_t page, size_t pages) {
    static const char* labels[] = {"Lautstärke", "Büro-Licht", "Pipeline neu", "Ton aus", "Szene „Abend“", "Mikro"};
    static const char* symbols[] = {"speaker-high", "lightbulb", "git-branch", "speaker-x", "film-slate", "microphone"};
    KeyMap keys;
    for (size_t k = 0; k < 6; ++k) {
        // Numbers the keys across all pages without gaps, so page 1 continues at 6 where page 0
        // ended at 5.
        const size_t n = page * 6 + k;
        KeyConfig key;
        key.label = fmt::format("{} {}", labels[k], page);
        key.symbol = symbols[k];
        // The casts keep the low eight bits: n = 10 gives 70, 130 and 34, as 290 wraps at 256.
        key.bg = Rgb{uint8_t(n * 7), uint8_t(n * 13), uint8_t(n * 29)};
        key.fg = Rgb{255, 255, 255};
        if (k == 5) key.show = Show(n % 10);
        key.action = make_action(n, n, 0, pages);
        key.long_ = make_action(n + 7, n + 1, 0, pages);
        if (k % 2 == 0) key.double_ = make_action(size_t(ActionKind::Sequence), n, 0, pages);
        keys[std::to_string(k + 1)] = std::move(key);
    }
    return keys;
}

ButtonMap make_buttons(size_t page, size_t pages) {
    ButtonMap buttons;
    for (size_t b = 0; b < 3; ++b) {
        ButtonConfig button;
        // Offsets of 5 between buttons and 11 for the long press separate the kinds: page 2,
        // second button, gets kinds 7 and 18.
        button.action = make_action(page + b * 5, page + b, 0, pages);
        button.long_ = make_action(page + b * 5 + 11, page, 0, pages);
        buttons[std::to_string(b + 1)] = std::move(button);
    }
    return buttons;
}

KnobMap make_knobs(size_t page, size_t pages) {
    KnobMap knobs;
    for (size_t i = 0; i < kKnobNames.size(); ++i) {
        KnobConfig knob;
        knob.cw = action::Volume{2};
        knob.ccw = action::Volume{-2};
        // Only the press varies in kind; turning is fixed at two volume steps either way, and the
        // double press is a sequence on every knob.
        knob.press = make_action(page + i * 3, page + i, 0, pages);
        knob.double_ = make_action(size_t(ActionKind::Sequence), page + i, 0, pages);
        knobs[std::string(kKnobNames[i])] = std::move(knob);
    }
    return knobs;
}

}  // namespace

Config large_config(size_t pages) {
    Config cfg;
    cfg.brightness = 70;
    cfg.font = "/Library/Fonts/Arial Unicode.ttf";
    cfg.appearance = Appearance::Dark;
    cfg.audio.outputs = {{"AirPods", "headphones", "Kopfhörer", Rgb{10, 132, 255}},
                         {"MacBook", "laptop", "Lautsprecher", std::nullopt}};
    cfg.audio.inputs = {{"Shure", "microphone", "Studio-Mikro", std::nullopt}};
    // One server fills the last two fields and the other leaves them empty, so both forms occur in
    // the text.
    cfg.mqtt.servers = {{"zuhause", "mqtt.fritz.box", 1883, false, "haus", "geheim"},
                        {"büro", "broker.example.org", 8883, true, std::nullopt, std::nullopt}};
    cfg.homeassistant = {"http://homeassistant.local:8123", "eyJhbGciOiJIUzI1NiJ9.token"};
    cfg.gitlab = {"https://gitlab.example.org", "glpat-0123456789"};
    cfg.vpn.command = "tailscale";
    cfg.obs = {"ws://127.0.0.1:4455", "obs-passwort"};
    cfg.saver = {15, SaverMode::Off, 5, true};
    cfg.keys = make_keys(0, pages);
    cfg.buttons = make_buttons(0, pages);
    cfg.knobs = make_knobs(0, pages);
    for (size_t p = 0; p < pages; ++p) {
        Page page;
        page.name = fmt::format("Seite {}", p + 1);
        page.apps = {fmt::format("com.example.app{}", p), "Finder"};
        // Index 0 belongs to the start page, hence p + 1: the first page takes key numbers 6 to
        // 11.
        page.keys = make_keys(p + 1, pages);
        page.buttons = make_buttons(p + 1, pages);
        page.knobs = make_knobs(p + 1, pages);
        cfg.pages.push_back(std::move(page));
    }
    return cfg;
}

void collect_kinds(const Action& a, std::set<ActionKind>& kinds) {
    // A sequence counts as a kind itself before its steps are visited. The set is only added to,
    // so a caller can gather many actions in one.
    kinds.insert(a.kind());
    if (const auto* s = a.get<action::Sequence>()) {
        for (const Action& step : s->steps) collect_kinds(step, kinds);
    }
}

std::string saved_config_file(size_t pages) {
    auto text = config_file_text(large_config(pages));
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().full().c_str());
        std::exit(1);
    }
    // Calling value() on an rvalue lets the long text be moved out.
    return std::move(text).value();
}

}  // namespace vestrel::bench
