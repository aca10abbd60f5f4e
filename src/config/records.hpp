// The configuration records: Config and its sections, the display key, button
// and knob records, pages, the 23 action kinds and the enumerations, with
// their defaults. Records are plain values: copies are deep and equality is
// field by field.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vestrel::config {

// ---------------------------------------------------------------- colours

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// "#rrggbb" in lower case.
std::string rgb_to_hex(Rgb c);

// Unicode white space at both ends is removed; the rest must be "#" and six
// hexadecimal digits of either case. Anything else gives nothing.
std::optional<Rgb> rgb_from_hex(std::string_view text);

// ---------------------------------------------------------------- enumerations

enum class Show : uint8_t { Output, Input, Volume, Mic, Ha, Gitlab, Status, Vpn, Media, Obs };
enum class Appearance : uint8_t { System, Light, Dark };
enum class SaverMode : uint8_t { Dim, Off };
enum class MediaCommand : uint8_t { PlayPause, Next, Previous };
enum class GitlabCommand : uint8_t { Open, Retry };
enum class ObsCommand : uint8_t { Scene, Record, Stream, VirtualCam, Mute };

// The words of each enumeration in their order; the enumeration's value is the
// index of its word.
inline constexpr std::array<std::string_view, 10> kShowWords = {
    "output", "input", "volume", "mic", "ha", "gitlab", "status", "vpn", "media", "obs"};
inline constexpr std::array<std::string_view, 3> kAppearanceWords = {"system", "light", "dark"};
inline constexpr std::array<std::string_view, 2> kSaverModeWords = {"dim", "off"};
inline constexpr std::array<std::string_view, 3> kMediaCommandWords = {"play_pause", "next", "previous"};
inline constexpr std::array<std::string_view, 2> kGitlabCommandWords = {"open", "retry"};
inline constexpr std::array<std::string_view, 5> kObsCommandWords = {"scene", "record", "stream",
                                                                     "virtual_cam", "mute"};

std::string_view word(Show v);
std::string_view word(Appearance v);
std::string_view word(SaverMode v);
std::string_view word(MediaCommand v);
std::string_view word(GitlabCommand v);
std::string_view word(ObsCommand v);

// Looks a word up, compared byte for byte.
std::optional<Show> show_variant(std::string_view word);

// ---------------------------------------------------------------- actions

struct Pair {
    std::string name;
    std::string value;
    bool operator==(const Pair&) const = default;
};

struct Action;

namespace action {
struct Volume { int32_t delta = 0; bool operator==(const Volume&) const = default; };
struct Mute { bool operator==(const Mute&) const = default; };
struct CycleOutput { bool operator==(const CycleOutput&) const = default; };
struct SetOutput { std::string name; bool operator==(const SetOutput&) const = default; };
struct CycleInput { bool operator==(const CycleInput&) const = default; };
struct SetInput { std::string name; bool operator==(const SetInput&) const = default; };
struct Shell { std::string cmd; bool operator==(const Shell&) const = default; };
struct Open { std::string target; bool operator==(const Open&) const = default; };
struct App { std::string name; bool operator==(const App&) const = default; };
struct Brightness { int32_t delta = 0; bool operator==(const Brightness&) const = default; };
struct MicMute { bool operator==(const MicMute&) const = default; };
struct Http {
    std::string method = "GET";
    std::string url;
    std::vector<Pair> query;
    std::vector<Pair> headers;
    std::optional<std::string> body;
    bool operator==(const Http&) const = default;
};
struct Mqtt {
    std::string server;
    std::string topic;
    std::string message;
    bool retain = false;
    uint8_t qos = 0;
    bool operator==(const Mqtt&) const = default;
};
struct Page { std::string to; bool operator==(const Page&) const = default; };
struct Hotkey { std::string keys; bool operator==(const Hotkey&) const = default; };
struct Media { MediaCommand command = MediaCommand::PlayPause; bool operator==(const Media&) const = default; };
struct Vpn { bool operator==(const Vpn&) const = default; };
struct Ha {
    std::string service;
    std::string entity;
    std::optional<std::string> data;
    bool operator==(const Ha&) const = default;
};
struct HaAdjust {
    std::string entity;
    int32_t step = 0;
    bool operator==(const HaAdjust&) const = default;
};
struct Gitlab {
    std::string project;
    std::optional<std::string> branch;
    GitlabCommand command = GitlabCommand::Open;
    bool operator==(const Gitlab&) const = default;
};
struct Obs {
    ObsCommand command = ObsCommand::Scene;
    std::optional<std::string> name;
    bool operator==(const Obs&) const = default;
};
struct Delay { uint32_t ms = 0; bool operator==(const Delay&) const = default; };
struct Sequence {
    std::vector<Action> steps;  // owned, nested to any depth
    bool operator==(const Sequence& o) const;
};
}  // namespace action

// The kind number of an action: its position in this list.
enum class ActionKind : uint8_t {
    Volume, Mute, CycleOutput, SetOutput, CycleInput, SetInput, Shell, Open, App, Brightness,
    MicMute, Http, Mqtt, Page, Hotkey, Media, Vpn, Ha, HaAdjust, Gitlab, Obs, Delay, Sequence,
};
inline constexpr size_t kActionKindCount = 23;

// The `type` words, in kind order.
inline constexpr std::array<std::string_view, kActionKindCount> kActionTypeWords = {
    "volume", "mute", "cycle_output", "set_output", "cycle_input", "set_input", "shell", "open",
    "app", "brightness", "mic_mute", "http", "mqtt", "page", "hotkey", "media", "vpn", "ha",
    "ha_adjust", "gitlab", "obs", "delay", "sequence"};
// The kind names, in kind order ("Action::Volume" in reader messages).
inline constexpr std::array<std::string_view, kActionKindCount> kActionKindNames = {
    "Volume", "Mute", "CycleOutput", "SetOutput", "CycleInput", "SetInput", "Shell", "Open",
    "App", "Brightness", "MicMute", "Http", "Mqtt", "Page", "Hotkey", "Media", "Vpn", "Ha",
    "HaAdjust", "Gitlab", "Obs", "Delay", "Sequence"};

// One action: a tagged union whose alternative index is the kind number.
struct Action {
    using Variant = std::variant<action::Volume, action::Mute, action::CycleOutput, action::SetOutput,
                                 action::CycleInput, action::SetInput, action::Shell, action::Open,
                                 action::App, action::Brightness, action::MicMute, action::Http,
                                 action::Mqtt, action::Page, action::Hotkey, action::Media,
                                 action::Vpn, action::Ha, action::HaAdjust, action::Gitlab,
                                 action::Obs, action::Delay, action::Sequence>;
    Variant v;

    Action() : v(action::Mute{}) {}
    template <class K, class = std::enable_if_t<!std::is_same_v<std::decay_t<K>, Action>>>
    Action(K kind) : v(std::move(kind)) {}

    ActionKind kind() const { return static_cast<ActionKind>(v.index()); }
    std::string_view type_word() const { return kActionTypeWords[v.index()]; }

    template <class K>
    const K* get() const { return std::get_if<K>(&v); }
    template <class K>
    K* get() { return std::get_if<K>(&v); }

    bool operator==(const Action&) const = default;
};

inline bool action::Sequence::operator==(const Sequence& o) const { return steps == o.steps; }

// ---------------------------------------------------------------- controls

struct KeyConfig {
    std::optional<std::string> label;
    std::optional<std::string> symbol;
    std::optional<std::filesystem::path> icon;
    std::optional<Rgb> bg;
    std::optional<Rgb> fg;
    std::optional<Show> show;
    std::optional<std::string> entity;
    std::optional<std::string> project;
    std::optional<std::string> branch;
    std::optional<std::string> url;
    std::optional<Action> action;
    std::optional<Action> long_;    // the `long` key
    std::optional<Action> double_;  // the `double` key
    bool operator==(const KeyConfig&) const = default;
};

struct ButtonConfig {
    std::optional<Action> action;
    std::optional<Action> long_;
    std::optional<Action> double_;
    bool operator==(const ButtonConfig&) const = default;
};

struct KnobConfig {
    std::optional<Action> cw;
    std::optional<Action> ccw;
    std::optional<Action> press;
    std::optional<Action> long_;
    std::optional<Action> double_;
    bool operator==(const KnobConfig&) const = default;
};

// Maps by control name, ordered byte by byte ("1" < "10" < "2").
using KeyMap = std::map<std::string, KeyConfig>;
using ButtonMap = std::map<std::string, ButtonConfig>;
using KnobMap = std::map<std::string, KnobConfig>;

// One control of the device: keys 0-5, buttons 0-2, knobs 0 left, 1 big, 2 right.
enum class ControlKind : uint8_t { Key, Button, Knob };
struct ControlId {
    ControlKind kind = ControlKind::Key;
    uint8_t index = 0;
    bool operator==(const ControlId&) const = default;
    auto operator<=>(const ControlId&) const = default;
};
inline constexpr std::array<std::string_view, 3> kKnobNames = {"left", "big", "right"};

struct Page {
    std::string name;
    std::vector<std::string> apps;
    KeyMap keys;
    ButtonMap buttons;
    KnobMap knobs;
    bool operator==(const Page&) const = default;
};

// ---------------------------------------------------------------- sections

struct OutputConfig {
    std::string match;
    std::optional<std::string> symbol;
    std::optional<std::string> label;
    std::optional<Rgb> color;
    bool operator==(const OutputConfig&) const = default;
};

struct AudioConfig {
    std::vector<OutputConfig> outputs;
    std::vector<OutputConfig> inputs;
    bool operator==(const AudioConfig&) const = default;
};

struct MqttServer {
    std::string name;
    std::string host;
    uint16_t port = 1883;
    bool tls = false;
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool operator==(const MqttServer&) const = default;
};

struct MqttConfig {
    std::vector<MqttServer> servers;
    bool operator==(const MqttConfig&) const = default;
};

struct HomeAssistant {
    std::string url;
    std::string token;
    bool operator==(const HomeAssistant&) const = default;
};

// The base URL of the public GitLab service: the default of `gitlab.url`.
inline constexpr std::string_view kGitlabDefaultUrl = "https://gitlab.com";

struct Gitlab {
    std::string url{kGitlabDefaultUrl};
    std::string token;
    bool operator==(const Gitlab&) const = default;
};

// A new record with the public service's URL and an empty token.
Gitlab gitlab_default();
// True when url is the public service's, byte for byte, and the token empty.
bool gitlab_is_default(const Gitlab& g);

struct Obs {
    std::string address;
    std::string password;
    bool operator==(const Obs&) const = default;
};

struct Vpn {
    std::optional<std::string> command;
    bool operator==(const Vpn&) const = default;
};

struct Saver {
    uint32_t after_minutes = 10;
    SaverMode mode = SaverMode::Dim;
    uint8_t dim_to = 8;
    bool off_when_locked = true;
    bool operator==(const Saver&) const = default;
};

// ---------------------------------------------------------------- root

struct Config {
    uint8_t brightness = 60;
    std::optional<std::filesystem::path> font;
    Appearance appearance = Appearance::System;
    AudioConfig audio;
    MqttConfig mqtt;
    HomeAssistant homeassistant;
    Gitlab gitlab;
    Vpn vpn;
    Obs obs;
    Saver saver;
    bool announce_pages = true;
    KeyMap keys;
    ButtonMap buttons;
    KnobMap knobs;
    std::vector<Page> pages;
    // The folder of the file this record was loaded from; never written.
    std::filesystem::path config_dir;
    bool operator==(const Config&) const = default;
};

// The fifteen root keys, in field order.
inline constexpr std::array<std::string_view, 15> kConfigKeys = {
    "brightness", "font", "appearance", "audio", "mqtt", "homeassistant", "gitlab", "vpn",
    "obs", "saver", "announce_pages", "keys", "buttons", "knobs", "pages"};
// The five keys of a page, in field order.
inline constexpr std::array<std::string_view, 5> kPageKeys = {"name", "apps", "keys", "buttons",
                                                              "knobs"};

}  // namespace vestrel::config
