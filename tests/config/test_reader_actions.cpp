// Reading actions: the kind word in table and array form, the kinds without
// keys, every kind's keys, defaults, command words and messages, and where
// their errors point.
#include "reader_test_util.hpp"

namespace vestrel::config {
namespace {

using testing::bare_message;
using testing::config_message;
using testing::key_action;
using testing::MessageCase;

// Messages are compared as whole strings, so a new kind, or a change in the order in which the
// reader lists the kinds, must be entered here too.
const std::string kKindList =
    "one of `volume`, `mute`, `cycle_output`, `set_output`, `cycle_input`, `set_input`, `shell`, "
    "`open`, `app`, `brightness`, `mic_mute`, `http`, `mqtt`, `page`, `hotkey`, `media`, `vpn`, `ha`, "
    "`ha_adjust`, `gitlab`, `obs`, `delay`, `sequence`";

// Wraps one action value into a document that binds it to key 1 and returns the reader's message
// without the position lines. Rows that expect "ok" are actions that must be read without an
// error.
std::string action_message(const std::string& inline_action) {
    return bare_message("keys.1.action = " + inline_action + "\n");
}

// One body serves the four groups below. The doc field of a case holds just the action's value,
// not a whole document, because action_message adds the rest.
class ActionMessages : public ::testing::TestWithParam<MessageCase> {};
TEST_P(ActionMessages, Message) { EXPECT_EQ(action_message(GetParam().doc), GetParam().message); }

// Covers the step before any field is read. In array form the first element is the kind word and
// the lengths count what follows it, so ["mute", true] has length 1. A date is seen as a map: as
// the action itself it lacks `type`, and as the kind word it has the wrong type. An empty array
// reports the missing `type` just like an empty table.
INSTANTIATE_TEST_SUITE_P(
    KindWord, ActionMessages,
    ::testing::Values(
        MessageCase{"{ type = \"Mute\" }", "unknown variant `Mute`, expected " + kKindList},
        MessageCase{"{ type = 1 }", "invalid type: integer `1`, expected variant identifier"},
        MessageCase{"{ type = 1979-05-27 }", "invalid type: map, expected variant identifier"},
        MessageCase{"\"mute\"", "invalid type: string \"mute\", expected internally tagged enum Action"},
        MessageCase{"5", "invalid type: integer `5`, expected internally tagged enum Action"},
        MessageCase{"true", "invalid type: boolean `true`, expected internally tagged enum Action"},
        MessageCase{"1979-05-27", "missing field `type`"},
        MessageCase{"{}", "missing field `type`"},
        MessageCase{"[]", "missing field `type`"},
        MessageCase{"{ delta = 5 }", "missing field `type`"},
        MessageCase{"[\"mute\", true]", "invalid length 1, expected 0 elements in sequence"},
        MessageCase{"[\"vpn\", 1, 2]", "invalid length 2, expected 0 elements in sequence"},
        MessageCase{"[1]", "invalid type: integer `1`, expected variant identifier"},
        // The kind word is tested the moment it is met, before stray keys.
        MessageCase{"{ wait = 1, type = \"nope\" }", "unknown variant `nope`, expected " + kKindList}));

// The wait time takes the full u32 range, with 0 and 4294967295 as valid ends. A whole number
// outside it is an invalid value, while a fraction or a string is an invalid type. Too few array
// elements are reported with the name of the variant, too many with the number expected. A faulty
// step reports its own message, whether it is written as a table or as an array.
INSTANTIATE_TEST_SUITE_P(
    DelayAndSequence, ActionMessages,
    ::testing::Values(
        MessageCase{"{ type = \"delay\" }", "missing field `ms`"},
        MessageCase{"{ type = \"delay\", ms = 0 }", "ok"},
        MessageCase{"{ type = \"delay\", ms = 4294967295 }", "ok"},
        MessageCase{"{ type = \"delay\", ms = -5 }", "invalid value: integer `-5`, expected u32"},
        MessageCase{"{ type = \"delay\", ms = 4294967296 }", "invalid value: integer `4294967296`, expected u32"},
        MessageCase{"{ type = \"delay\", ms = 1.5 }", "invalid type: floating point `1.5`, expected u32"},
        MessageCase{"{ type = \"delay\", ms = \"5\" }", "invalid type: string \"5\", expected u32"},
        MessageCase{"{ type = \"delay\", ms = 10, wait = 1 }", "unknown field `wait`, expected `ms`"},
        MessageCase{"[\"delay\"]", "invalid length 0, expected struct variant Action::Delay with 1 element"},
        MessageCase{"[\"delay\", 1, 2]", "invalid length 2, expected 1 element in sequence"},
        MessageCase{"{ type = \"sequence\" }", "missing field `steps`"},
        MessageCase{"{ type = \"sequence\", steps = \"x\" }", "invalid type: string \"x\", expected a sequence"},
        MessageCase{"{ type = \"sequence\", steps = [] }", "ok"},
        MessageCase{"[\"sequence\"]",
                    "invalid length 0, expected struct variant Action::Sequence with 1 element"},
        MessageCase{"{ type = \"sequence\", steps = [{ type = \"mute\" }, { delta = 1 }] }",
                    "missing field `type`"},
        MessageCase{"{ type = \"sequence\", steps = [[\"mute\"], [\"volume\", \"x\"]] }",
                    "invalid type: string \"x\", expected i32"}));

// Numbers are not converted, so 4.0 is refused as a delta, and the reader sets no limit of its
// own: a brightness delta of 500 is read. A command may be a string or a map with a single key and
// an empty table as value. The word is tested before its value, so { nxt = 1 } complains about the
// word; a date counts as a map whose one key is an unknown word. Array elements are read before
// the length is checked, so ["volume", "x", 5] reports the string.
INSTANTIATE_TEST_SUITE_P(
    LocalKinds, ActionMessages,
    ::testing::Values(
        MessageCase{"{ type = \"volume\", delta = -4 }", "ok"},
        MessageCase{"{ type = \"volume\", delta = 4.0 }", "invalid type: floating point `4.0`, expected i32"},
        MessageCase{"{ type = \"volume\", delta = \"4\" }", "invalid type: string \"4\", expected i32"},
        MessageCase{"{ type = \"volume\", delta = 1979-05-27 }", "invalid type: map, expected i32"},
        MessageCase{"{ type = \"volume\" }", "missing field `delta`"},
        MessageCase{"{ type = \"volume\", step = 1 }", "unknown field `step`, expected `delta`"},
        MessageCase{"{ type = \"brightness\", delta = 500 }", "ok"},
        MessageCase{"{ type = \"app\", Name = \"Mail\" }", "unknown field `Name`, expected `name`"},
        MessageCase{"{ type = \"page\", to = 2 }", "invalid type: integer `2`, expected a string"},
        MessageCase{"{ type = \"shell\", cmd = \"\" }", "ok"},
        MessageCase{"{ type = \"media\", command = \"Next\" }",
                    "unknown variant `Next`, expected one of `play_pause`, `next`, `previous`"},
        MessageCase{"{ type = \"media\", command = {} }", "invalid value: map, expected map with a single key"},
        MessageCase{"{ type = \"media\", command = { next = {}, previous = {} } }",
                    "invalid value: map, expected map with a single key"},
        MessageCase{"{ type = \"media\", command = { next = true } }",
                    "invalid type: boolean `true`, expected unit"},
        MessageCase{"{ type = \"media\", command = { next = [] } }", "invalid type: sequence, expected unit"},
        MessageCase{"{ type = \"media\", command = { nxt = 1 } }",
                    "unknown variant `nxt`, expected one of `play_pause`, `next`, `previous`"},
        MessageCase{"{ type = \"media\", command = 1 }", "invalid type: integer `1`, expected string or map"},
        MessageCase{"{ type = \"media\", command = [] }", "invalid type: sequence, expected string or map"},
        MessageCase{"{ type = \"media\", command = 1979-05-27 }",
                    "unknown variant `$__toml_private_datetime`, expected one of `play_pause`, `next`, `previous`"},
        MessageCase{"[\"volume\"]", "invalid length 0, expected struct variant Action::Volume with 1 element"},
        MessageCase{"[\"volume\", 4, 5]", "invalid length 2, expected 1 element in sequence"},
        MessageCase{"[\"volume\", \"x\", 5]", "invalid type: string \"x\", expected i32"},
        MessageCase{"[\"hotkey\"]", "invalid length 0, expected struct variant Action::Hotkey with 1 element"}));

// The length in a short array is the position of the first required field that is missing.
// ["http"] gives 1, not 0, because the method has a default and the address comes second; ["mqtt",
// "s"] gives 1 because the topic is missing. Name and value pairs may be tables or arrays of two,
// and their faults come through unchanged. qos is bounded by u8 alone, so 255 is read while 256
// and -1 are refused.
INSTANTIATE_TEST_SUITE_P(
    ServiceKinds, ActionMessages,
    ::testing::Values(
        MessageCase{"{ type = \"http\" }", "missing field `url`"},
        MessageCase{"{ type = \"http\", url = \"u\", query = { name = \"a\", value = \"b\" } }",
                    "invalid type: map, expected a sequence"},
        MessageCase{"{ type = \"http\", url = \"u\", query = [] }", "ok"},
        MessageCase{"{ type = \"http\", url = \"u\", headers = [{ name = \"a\", value = 5 }] }",
                    "invalid type: integer `5`, expected a string"},
        MessageCase{"{ type = \"http\", url = \"u\", headers = [{ name = \"a\", value = \"b\", x = 1 }] }",
                    "unknown field `x`, expected `name` or `value`"},
        MessageCase{"{ type = \"http\", url = \"u\", headers = [{}] }", "missing field `name`"},
        MessageCase{"{ type = \"http\", url = \"u\", headers = [[\"a\", \"b\", \"c\"]] }",
                    "invalid length 3, expected 2 elements in sequence"},
        MessageCase{"{ type = \"http\", url = \"u\", headers = [[\"a\"]] }",
                    "invalid length 1, expected struct Pair with 2 elements"},
        MessageCase{"{ type = \"http\", url = \"u\", headers = [\"a\"] }",
                    "invalid type: string \"a\", expected struct Pair"},
        MessageCase{"{ type = \"http\", URL = \"u\", url = \"u\" }",
                    "unknown field `URL`, expected one of `method`, `url`, `query`, `headers`, `body`"},
        MessageCase{"[\"http\"]", "invalid length 1, expected struct variant Action::Http with 5 elements"},
        MessageCase{"[\"http\", \"GET\"]", "invalid length 1, expected struct variant Action::Http with 5 elements"},
        MessageCase{"{ type = \"mqtt\" }", "missing field `server`"},
        MessageCase{"{ type = \"mqtt\", server = \"s\" }", "missing field `topic`"},
        MessageCase{"{ type = \"mqtt\", server = \"s\", topic = \"t\", qos = 255 }", "ok"},
        MessageCase{"{ type = \"mqtt\", server = \"s\", topic = \"t\", qos = 256 }",
                    "invalid value: integer `256`, expected u8"},
        MessageCase{"{ type = \"mqtt\", server = \"s\", topic = \"t\", qos = 1.0 }",
                    "invalid type: floating point `1.0`, expected u8"},
        MessageCase{"{ type = \"mqtt\", server = \"s\", topic = \"t\", retain = 1 }",
                    "invalid type: integer `1`, expected a boolean"},
        MessageCase{"[\"mqtt\", \"s\"]", "invalid length 1, expected struct variant Action::Mqtt with 5 elements"},
        MessageCase{"{ type = \"ha\", service = \"light.toggle\", entity = \"e\", data = { a = 1 } }",
                    "invalid type: map, expected a string"},
        MessageCase{"{ type = \"ha\", service = \"x\", entity = \"e\", data = \"no json\" }", "ok"},
        MessageCase{"{ type = \"ha_adjust\", entity = \"e\" }", "missing field `step`"},
        MessageCase{"{ type = \"ha_adjust\", entity = \"e\", step = 2147483648 }",
                    "invalid value: integer `2147483648`, expected i32"},
        MessageCase{"{ type = \"gitlab\", project = \"p\", command = \"Retry\" }",
                    "unknown variant `Retry`, expected `open` or `retry`"},
        MessageCase{"{ type = \"gitlab\", project = \"p\", command = { retry = 1 } }",
                    "invalid type: integer `1`, expected unit"},
        MessageCase{"{ type = \"gitlab\", project = \"p\", command = 2 }",
                    "invalid type: integer `2`, expected string or map"},
        MessageCase{"{ type = \"obs\" }", "missing field `command`"},
        MessageCase{"{ type = \"obs\", command = \"virtualcam\" }",
                    "unknown variant `virtualcam`, expected one of `scene`, `record`, `stream`, `virtual_cam`, `mute`"},
        MessageCase{"[\"obs\", \"scene\", \"a\", 1, 2]", "invalid length 4, expected 2 elements in sequence"},
        MessageCase{"[\"obs\", \"scene\", \"a\", 1]", "invalid length 3, expected 2 elements in sequence"},
        MessageCase{"{ type = \"mqtt\", server = \"s\", topic = \"t\", qos = -1 }",
                    "invalid value: integer `-1`, expected u8"},
        MessageCase{"[\"obs\"]", "invalid length 0, expected struct variant Action::Obs with 2 elements"},
        // A stray key or a bad value beats a missing key.
        MessageCase{"{ type = \"mqtt\", Server = \"s\" }",
                    "unknown field `Server`, expected one of `server`, `topic`, `message`, `retain`, `qos`"}));

// In a table the reader must cope with fields that come before the kind is known, so it cannot
// choose the fields by reading order. In an array the position decides, with the kind word first.
TEST(Actions, TypeMayStandAnywhere) {
    EXPECT_EQ(key_action("{ delta = 5, type = \"volume\" }"), Action(action::Volume{5}));
    EXPECT_EQ(key_action("{ type = \"volume\", delta = 5 }"), Action(action::Volume{5}));
    EXPECT_EQ(key_action("[\"volume\", 5]"), Action(action::Volume{5}));
}

// Stray keys are dropped here without looking at their type, whereas kinds with keys refuse an
// unknown one. The leniency holds for tables alone: an array with elements after the word is an
// error, as ["mute", true] shows in the message cases.
TEST(Actions, KindsWithoutKeysIgnoreFurtherEntries) {
    EXPECT_EQ(key_action("{ type = \"mute\", delta = 5, volume = \"x\" }"), Action(action::Mute{}));
    EXPECT_EQ(key_action("[\"mute\"]"), Action(action::Mute{}));
    EXPECT_EQ(key_action("{ type = \"cycle_output\" }").kind(), ActionKind::CycleOutput);
    EXPECT_EQ(key_action("{ type = \"mic_mute\" }").kind(), ActionKind::MicMute);
}

TEST(Actions, ValuesAndDefaults) {
    // The action is copied out within the same expression, so the checks below do not depend on
    // how long the result of key_action lives.
    action::Http http = *key_action("{ type = \"http\", url = \"https://x\" }").get<action::Http>();
    EXPECT_EQ(http.method, "GET");
    EXPECT_TRUE(http.query.empty() && http.headers.empty());
    EXPECT_FALSE(http.body);
    // Defaults stand in for missing keys only. An empty method stays empty and does not become
    // "GET", and an empty body is present, unlike the missing one above.
    EXPECT_EQ(key_action("{ type = \"http\", method = \"\", url = \"u\", body = \"\" }"),
              Action(action::Http{"", "u", {}, {}, std::string()}));
    // Text is kept with its outer blanks, so trimming or changing the case of the method is not
    // the reader's work. The array stops after four of the five fields, which leaves the body
    // unset, and the two lists show both ways to write a pair.
    EXPECT_EQ(key_action("[\"http\", \" post \", \"u\", [[\"a\", \"b\"]], [{ name = \"h\", value = \"v\" }]]"),
              Action(action::Http{" post ", "u", {{"a", "b"}}, {{"h", "v"}}, std::nullopt}));
    EXPECT_EQ(key_action("{ type = \"mqtt\", server = \"s\", topic = \"t\" }"),
              Action(action::Mqtt{"s", "t", "", false, 0}));
    EXPECT_EQ(key_action("{ type = \"gitlab\", project = \"p\" }"),
              Action(action::Gitlab{"p", std::nullopt, GitlabCommand::Open}));
    // An array may stop before fields that have defaults: branch stays unset and the command
    // becomes Open, the same as in the table form.
    EXPECT_EQ(key_action("[\"gitlab\", \"p\"]"), Action(action::Gitlab{"p", std::nullopt, GitlabCommand::Open}));
    // An empty branch is stored as an empty string and not as nullopt, so later code can tell it
    // from a missing one. The same holds for the name of an obs action and the data of a ha action
    // below.
    EXPECT_EQ(key_action("{ type = \"gitlab\", project = \"p\", command = { retry = {} }, branch = \"\" }"),
              Action(action::Gitlab{"p", std::string(), GitlabCommand::Retry}));
    EXPECT_EQ(key_action("{ type = \"obs\", command = \"scene\" }"), Action(action::Obs{ObsCommand::Scene, std::nullopt}));
    EXPECT_EQ(key_action("{ type = \"obs\", command = \"mute\", name = \"\" }"),
              Action(action::Obs{ObsCommand::Mute, std::string()}));
    EXPECT_EQ(key_action("{ type = \"ha\", service = \"s\", entity = \"e\", data = \"\" }"),
              Action(action::Ha{"s", "e", std::string()}));
    // The map form with an empty table and the plain word in array form must give equal actions.
    EXPECT_EQ(key_action("{ type = \"media\", command = { next = {} } }"), key_action("[\"media\", \"next\"]"));
    EXPECT_EQ(key_action("{ type = \"set_output\", name = \"  Kopfhörer \" }"),
              Action(action::SetOutput{"  Kopfhörer "}));
    // The lowest i32 value must be read as it stands; one above the highest, 2147483648, is
    // refused in the message cases.
    EXPECT_EQ(key_action("{ type = \"ha_adjust\", entity = \"e\", step = -2147483648 }"),
              Action(action::HaAdjust{"e", INT32_MIN}));
    EXPECT_EQ(key_action("[\"delay\", 250]"), Action(action::Delay{250}));
}

// The inner sequence holds one step in array form inside a step in table form, so both forms must
// be accepted at each level.
TEST(Actions, SequencesNestToAnyDepth) {
    Action a = key_action("{ type = \"sequence\", steps = [{ type = \"sequence\", steps = [[\"mute\"]] }, "
                          "[\"delay\", 40]] }");
    // The extra braces and the explicit Action around each step make a list of steps, so that a
    // sequence with a single step is not taken for a copy of that step's type.
    action::Sequence expected{{Action(action::Sequence{{Action(action::Mute{})}}), Action(action::Delay{40})}};
    EXPECT_EQ(a, Action(expected));
}

// Where an error points depends on its cause: a bad kind word is marked itself, other faults mark
// the action that holds them. These tests compare the position lines too, which bare_message
// leaves out.
TEST(Actions, KindWordErrorsPointAtTheWordOtherErrorsAtTheAction) {
    const std::string line = "keys.1.action = { type = \"Volume\", delta = 1 }\n";
    // The opening quote of "Volume" is the 26th character of the line, and the eight carets cover
    // the six letters and both quotes.
    EXPECT_EQ(config_message(line),
              "TOML parse error at line 1, column 26\n"
              "  |\n"
              "1 | keys.1.action = { type = \"Volume\", delta = 1 }\n"
              "  |                          ^^^^^^^^\n"
              "unknown variant `Volume`, expected " + kKindList + "\n");
    // The first 38 characters are exactly the first line with its line break, for a column of two
    // digits. Column 18 is the quote of the word, one after the bracket in column 17.
    EXPECT_EQ(config_message("keys.1.action = [\"nope\"]\n").substr(0, 38), "TOML parse error at line 1, column 18\n");
    // A fault inside a step points at the outer action.
    const std::string seq = "keys.1.action = { type = \"sequence\", steps = [{ type = \"mute\" }, { type = \"x\" }] }\n";
    // The bad word stands far to the right, but column 17 is the opening brace of the outer
    // action. Steps do not report positions of their own.
    std::string msg = config_message(seq);
    EXPECT_EQ(msg.substr(0, 38), "TOML parse error at line 1, column 17\n") << msg;
    auto r = read_config_text(seq);
    ASSERT_FALSE(r);
    // The path ends at the action as well, without "steps" or a step's index, so code that uses it
    // can find the binding but not the faulty step.
    EXPECT_EQ(r.error().path, (std::vector<std::string>{"keys", "1", "action"}));
    // A missing field of a header table action points at the header.
    EXPECT_EQ(config_message("[keys.1.action]\ntype = \"delay\"\n"),
              "TOML parse error at line 1, column 1\n"
              "  |\n"
              "1 | [keys.1.action]\n"
              "  | ^^^^^^^^^^^^^^^\n"
              "missing field `ms`\n");
}

}  // namespace
}  // namespace vestrel::config
