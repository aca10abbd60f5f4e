/*
 * Parses the text of a scenario file into a Scenario, or into one error text with its line number.
 * read_scenario cuts the text into lines, words_of splits each into words, and the first word
 * picks the reader for the rest. The readers share a convention: they return an error text or
 * nothing, and append to the Scenario only when the whole line is valid. Device numbers are
 * checked and events sorted after the last line, since both need the complete file.
 */
#include "sim_scenario.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace vestrel::sim {

namespace {

// Splits a line into words at blanks; double quotes group a text with
// blanks (the quotes are dropped; \" and \\ inside stand for themselves).
// A "#" outside quotes starts a comment.
std::optional<std::vector<std::string>> words_of(std::string_view line) {
    std::vector<std::string> out;
    std::string cur;
    // Tracks a begun word separately from its text, so that a pair of quotes with nothing inside
    // still yields an empty word.
    bool in_word = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Only a quote or another backslash can be escaped; before anything else the backslash
            // is kept as text.
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                cur += line[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == '#') break;
        // Counting the carriage return as a blank lets files with CRLF line ends parse the same
        // way.
        if (c == ' ' || c == '\t' || c == '\r') {
            if (in_word) out.push_back(std::move(cur));
            cur.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        // A quote does not start a new word, so name="Deck A" stays one word with the text
        // name=Deck A.
        if (c == '"') {
            quoted = true;
        } else {
            cur += c;
        }
    }
    // Nothing means an unclosed quote; a blank or comment line gives an empty list instead.
    if (quoted) return std::nullopt;
    if (in_word) out.push_back(std::move(cur));
    return out;
}

std::optional<uint64_t> number(std::string_view text, int base = 10) {
    // from_chars does not accept a "0x" prefix itself. A bare "0x" ends up empty and is refused
    // below.
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // The whole text must be digits: "12ms" stops early and is refused, as are signs and values
    // beyond 64 bits.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<SimDevice> preset(std::string_view name) {
    if (name == "akp03e") return akp03e();
    if (name == "akp03e-rev2") return akp03e_rev2();
    if (name == "mirabox-n3") return mirabox_n3();
    if (name == "foreign") return foreign_device();
    if (name == "other-interface") return other_interface();
    return std::nullopt;
}

struct LineError {
    std::string text;
};

using Words = std::vector<std::string>;

// key=value
std::pair<std::string, std::string> split_setting(const std::string& w) {
    // Splits at the first "=", so the value may contain more of them. A bare word gives an empty
    // value, which is how "default" works as a flag.
    const size_t eq = w.find('=');
    if (eq == std::string::npos) return {w, ""};
    return {w.substr(0, eq), w.substr(eq + 1)};
}

std::optional<std::string> read_device(const Words& w, Scenario& sc) {
    if (w.size() < 2) return "device braucht ein Modell";
    // A copy of the preset that the settings below overwrite one by one; a repeated setting keeps
    // its last value.
    auto d = preset(w[1]);
    if (!d) return fmt::format("unbekanntes Modell {}", w[1]);
    for (size_t i = 2; i < w.size(); ++i) {
        auto [key, value] = split_setting(w[i]);
        // Checks the range before narrowing to 16 bits: "300" and "0x0300" both store 0x0300,
        // while "10000" is an error.
        auto hex16 = [&key = key, &value = value](uint16_t& field) -> std::optional<std::string> {
            auto v = number(value, 16);
            if (!v || *v > 0xFFFF) return fmt::format("{} braucht eine Hexadezimalzahl bis ffff", key);
            field = static_cast<uint16_t>(*v);
            return std::nullopt;
        };
        std::optional<std::string> err;
        if (key == "name") {
            d->name = value;
        } else if (key == "serial") {
            // The word "none" removes the serial number altogether, whereas an empty value sets an
            // empty one.
            d->serial_number = value == "none" ? std::nullopt : std::optional<std::string>(value);
        } else if (key == "firmware") {
            d->feature_report = SimDevice::firmware_report(value);
        } else if (key == "vid") {
            err = hex16(d->vendor_id);
        } else if (key == "pid") {
            err = hex16(d->product_id);
        } else if (key == "usage-page") {
            err = hex16(d->usage_page);
        } else if (key == "usage") {
            err = hex16(d->usage);
        } else if (key == "open-error") {
            d->open_error = value;
        } else {
            err = fmt::format("unbekannte Angabe {}", key);
        }
        if (err) return err;
    }
    // The position in this list is the device number that events refer to, counted from 1 in the
    // file.
    sc.devices.push_back(std::move(*d));
    return std::nullopt;
}

std::optional<std::string> read_audio(const Words& w, Scenario& sc) {
    if (w.size() < 2) return fmt::format("{} braucht einen Namen", w[0]);
    AudioDeclaration a;
    a.output = w[0] == "output";
    a.name = w[1];
    for (size_t i = 2; i < w.size(); ++i) {
        auto [key, value] = split_setting(w[i]);
        if (key == "default") {
            a.is_default = true;
        } else if (key == "volume") {
            char* end = nullptr;
            const float v = std::strtof(value.c_str(), &end);
            // The end pointer must reach the terminator, which refuses "0.5x". Empty text needs
            // its own test, because strtof stops on the terminator there too and would give 0.
            if (value.empty() || *end != '\0' || v < 0.0f || v > 1.0f) return "volume braucht eine Zahl von 0 bis 1";
            a.volume = v;
        } else {
            return fmt::format("unbekannte Angabe {}", key);
        }
    }
    sc.audio.push_back(std::move(a));
    return std::nullopt;
}

std::optional<std::string> read_event(const Words& w, Scenario& sc) {
    if (w.size() < 3) return "at braucht eine Zeit und ein Ereignis";
    // w[0] is not looked at, and read_event_after relies on the fixed places of the time in w[1]
    // and the event name in w[2].
    auto at = number(w[1]);
    if (!at || *at > UINT32_MAX) return "at braucht eine Zeit in Millisekunden";
    ScenarioEvent e;
    e.at_ms = static_cast<uint32_t>(*at);
    const std::string& what = w[2];
    // Turns the file's count from 1 into an index: "at 500 unplug 2" stores 1. Without a number
    // the event keeps its initial device. Whether the device exists is left to read_scenario, as
    // its line may come later.
    auto device_index = [&](size_t pos) -> std::optional<std::string> {
        if (w.size() <= pos) return std::nullopt;
        auto n = number(w[pos]);
        if (!n || *n == 0) return "die Gerätenummer zählt ab 1";
        e.device = *n - 1;
        return std::nullopt;
    };
    if (what == "input") {
        if (w.size() < 4 || w.size() > 5) return "input braucht einen Code und höchstens einen Zustand";
        // The code is hexadecimal but the state is decimal: "input 25 10" gives code 0x25 and
        // state 10.
        auto code = number(w[3], 16);
        if (!code || *code > 0xFF) return "der Code ist eine Hexadezimalzahl bis ff";
        e.kind = ScenarioEvent::Kind::Input;
        e.code = static_cast<uint8_t>(*code);
        if (w.size() == 5) {
            auto state = number(w[4]);
            if (!state || *state > 0xFF) return "der Zustand ist eine Zahl bis 255";
            e.state = static_cast<uint8_t>(*state);
        }
    } else if (what == "unplug" || what == "replug") {
        e.kind = what == "unplug" ? ScenarioEvent::Kind::Unplug : ScenarioEvent::Kind::Replug;
        if (auto err = device_index(3)) return err;
    } else if (what == "fail-write") {
        e.kind = ScenarioEvent::Kind::FailWrite;
        if (w.size() >= 4) {
            auto n = number(w[3]);
            if (!n || *n == 0) return "fail-write zählt die Schreibvorgänge ab 1";
            e.nth = *n;
        }
        if (w.size() >= 5) {
            if (w[4] != "and-after") return "nach fail-write N darf nur and-after stehen";
            e.and_after = true;
        }
    } else if (what == "fail-reads") {
        e.kind = ScenarioEvent::Kind::FailReads;
    } else {
        return fmt::format("unbekanntes Ereignis {}", what);
    }
    sc.events.push_back(e);
    return std::nullopt;
}

// after TEXT [N] EVENT …: the event of an `at` line, once the N-th command
// whose wire line starts with TEXT has reached a device.
std::optional<std::string> read_event_after(const Words& w, Scenario& sc) {
    constexpr std::string_view kIncomplete = "after braucht einen Befehl und ein Ereignis";
    // An empty start text is refused because every wire line would match it.
    if (w.size() < 3 || w[1].empty()) return std::string(kIncomplete);
    WireMark mark{w[1], 1};
    size_t next = 2;
    // A number here is the count, otherwise the event begins here. "after LIG 2 unplug 1" waits
    // for the second LIG line and leaves "unplug 1" as the event.
    if (auto n = number(w[2])) {
        if (*n == 0) return "after zählt die Befehle ab 1";
        mark.count = *n;
        ++next;
    }
    if (next >= w.size()) return std::string(kIncomplete);
    // Builds an "at" line with time 0 so that read_event can parse the event; play_scenario does
    // not use the time of a marked event.
    Words event{"at", "0"};
    event.insert(event.end(), w.begin() + std::ptrdiff_t(next), w.end());
    if (auto err = read_event(event, sc)) return err;
    // read_event has just appended its event, so back() is the one to mark. This holds only after
    // the error check.
    sc.events.back().after = std::move(mark);
    return std::nullopt;
}

}  // namespace

std::variant<Scenario, std::string> read_scenario(std::string_view text) {
    Scenario sc;
    size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // Without a newline the rest of the text is the last line, and emptying the view ends the
        // loop.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        auto words = words_of(line);
        if (!words) return fmt::format("Zeile {}: Anführungszeichen nicht geschlossen", line_no);
        // Skipped lines have already been counted, so error messages keep the file's own
        // numbering.
        if (words->empty()) continue;
        const std::string& head = words->front();
        std::optional<std::string> err;
        if (head == "device") {
            err = read_device(*words, sc);
        } else if (head == "boot-ack") {
            if (words->size() != 2 || ((*words)[1] != "on" && (*words)[1] != "off")) {
                err = "boot-ack braucht on oder off";
            } else {
                sc.boot_ack = (*words)[1] == "on";
            }
        } else if (head == "output" || head == "input") {
            err = read_audio(*words, sc);
        } else if (head == "at") {
            err = read_event(*words, sc);
        } else if (head == "after") {
            err = read_event_after(*words, sc);
        } else {
            err = fmt::format("unbekannte Zeile {}", head);
        }
        if (err) return fmt::format("Zeile {}: {}", line_no, *err);
    }
    // Runs after all lines, so an event may name a device declared further down. Only unplug and
    // replug take a device number.
    for (const auto& e : sc.events) {
        if ((e.kind == ScenarioEvent::Kind::Unplug || e.kind == ScenarioEvent::Kind::Replug) &&
            e.device >= sc.devices.size()) {
            return fmt::format("Gerät {} gibt es nicht", e.device + 1);
        }
    }
    std::stable_sort(sc.events.begin(), sc.events.end(), [](const ScenarioEvent& a, const ScenarioEvent& b) {
        // Timed events go before marked ones. Two marked events compare as equal, so the stable
        // sort keeps their file order, as it does for equal times. "at 300", "after DIS", "at 100"
        // become 100, 300, DIS.
        if (a.after || b.after) return !a.after && b.after;
        return a.at_ms < b.at_ms;
    });
    return sc;
}

}  // namespace vestrel::sim
