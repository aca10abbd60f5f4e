// probe, logo, run and outputs as whole programs against the simulated
// controller (vestrel-sim), asserting on the output and on the wire.
#include "app/commands.hpp"
#include "app/device_commands.hpp"
#include "config/store.hpp"
#include "deck/boot_logo.hpp"
#include "deck/deck.hpp"
#include "render/faces.hpp"
#include "render/renderer.hpp"

#include "app_test_util.hpp"
#include "child_process.hpp"
#include "test_pictures.hpp"
#include "test_support.hpp"
#include "wire_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include <sys/stat.h>

namespace vestrel::app {
namespace {

using vestrel::testing::ChildOptions;
using vestrel::testing::ChildProcess;
using vestrel::testing::eventually;
using vestrel::testing::Finished;
using vestrel::testing::has_line;
using vestrel::testing::lines_of;
using vestrel::testing::run_to_end;
using vestrel::testing::slurp;
using vestrel::testing::TempDir;
using vestrel::testing::write_file;

// Writes a scenario of devices and timed events, lets vestrel-sim run a command against it, and
// reads back the output and a log with one line per wire message. Expected key pictures are drawn
// in this process with the program's own render functions; key_line() encodes them and reduces
// them to a hash, so one line of text stands for a whole picture. Pictures are compared as sorted
// lists or searched for, so their order on the wire does not matter. For a program that stays up,
// wait_wire() polls the growing log; the test then sends a signal, calls wait() and looks at the
// last lines.
const std::filesystem::path kSim = VESTREL_SIM_BIN;

// Loads the font on the first call and shares it from then on. It has to be the font the child
// falls back to without a `font` entry, or the hashes of the key pictures would differ.
const render::LabelFont& system_font() {
    static const render::LabelFont font = std::move(render::load_label_font(std::nullopt).value());
    return font;
}

// The wire line of a key image as vestrel-sim writes it for the key's
// picture in the given format.
std::string key_line(const render::RgbImage& image, unsigned key, const sorvalix::images::KeyImageFormat& format) {
    // Copies the pixels, so the caller's picture stays intact when this one is moved into the
    // conversion.
    sorvalix::images::Image rgb{image.width, image.height, sorvalix::images::PixelLayout::Rgb8, image.pixels};
    auto data = sorvalix::images::convert_image_with_format_impl(format, std::move(rgb));
    EXPECT_TRUE(data.ok());
    // A failed conversion has already marked the test; size and hash 0 then give a line that can
    // still be returned and compared.
    const size_t n = data.ok() ? data->size() : 0;
    // The length is sent as high and low byte, and the key counts from 1 on the wire but from 0 in
    // the readable part. Key 0 with 1500 bytes (0x05dc) starts with "BAT 00 00 05 dc 01 | key 0 |
    // 1500 bytes". Two bytes hold lengths up to 65535.
    return fmt::format("BAT 00 00 {:02x} {:02x} {:02x} | key {} | {} bytes | fnv {:016x}", (n >> 8) & 0xFF, n & 0xFF,
                       key + 1, key, n, data.ok() ? sim::fnv1a(*data) : 0);
}

// Each test gets its own home, scenario and wire log, so the lines read are those of its own
// children.
class Sim : public ::testing::Test {
protected:
    // Declared first, as the two paths below are built from it.
    TempDir home;
    std::filesystem::path scenario = home.path() / "scenario.txt";
    std::filesystem::path wire_file = home.path() / "wire.txt";

    ChildOptions opts() const { return vestrel::testing::in_home(home.path()); }
    // What follows "--" is the command line of the program under test: {"probe"} becomes
    // `--scenario … --wire … -- probe`.
    std::vector<std::string> args(const std::vector<std::string>& program_args) const {
        std::vector<std::string> a{"--scenario", scenario.string(), "--wire", wire_file.string(), "--"};
        a.insert(a.end(), program_args.begin(), program_args.end());
        return a;
    }
    // The scenario has to be on disk before the child starts. The caller ends the child with a
    // signal and wait().
    std::unique_ptr<ChildProcess> start(const std::string& scenario_text, const std::vector<std::string>& program_args) {
        write_file(scenario, scenario_text);
        return std::make_unique<ChildProcess>(kSim, args(program_args), opts());
    }
    // For commands that end by themselves, such as `logo`, `outputs` or a `probe` that finds no
    // device.
    Finished run(const std::string& scenario_text, const std::vector<std::string>& program_args) {
        write_file(scenario, scenario_text);
        return run_to_end(kSim, args(program_args), opts());
    }
    // Reads the file anew on each call. While the child runs, two calls can give different lists,
    // so related checks should use one copy.
    std::vector<std::string> wire() const { return lines_of(slurp(wire_file)); }
    // Waits until the wire holds a line for which pred holds.
    bool wait_wire(const std::function<bool(const std::vector<std::string>&)>& pred) const;
};

// Takes its argument by value and sorts the copy; the caller's list keeps the order of the wire.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The key image lines of the first transfer after `from`, up to its STP.
std::vector<std::string> images_after(const std::vector<std::string>& wire, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < wire.size(); ++i) {
        // An STP without pictures before it ends another transfer, such as the clearing at the
        // start, and is passed over. From CLE, STP, six BAT, STP the result is the six BAT lines.
        if (wire[i] == "STP") {
            if (!out.empty()) break;
            continue;
        }
        if (wire[i].starts_with("BAT ")) out.push_back(wire[i]);
    }
    // If the log breaks off before the closing STP, the lines so far are returned. Callers that
    // watch a running child therefore wait for six of them.
    return out;
}

bool Sim::wait_wire(const std::function<bool(const std::vector<std::string>&)>& pred) const {
    // Each attempt hands over a fresh reading of the log. The result is false when the condition
    // has not been met by the time eventually() gives up.
    return eventually([&] { return pred(wire()); });
}

TEST_F(Sim, ProbeShowsTheDeviceEveryInputAndShutsDownOnSigint) {
    // All inputs are due at once and are read in the order given. Where the state is left out the
    // device reports 1, as the raw lines below show.
    auto p = start(
        "device akp03e\n"
        "at 0 input 0x01 1\n"
        "at 0 input 0x25\n"
        "at 0 input 0x33\n"
        "at 0 input 0x90\n"
        "at 0 input 0x51\n"
        "at 0 input 0x07\n"
        "at 0 input 0x61\n",
        {"probe"});
    // Belongs to the last input of the scenario, so the output for the earlier ones is complete by
    // then.
    ASSERT_TRUE(p->wait_for_out_line("  Regler rechts im Uhrzeigersinn")) << p->out() << p->err();
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(p->err(), "");
    // One report with state 1 gives both "gedrückt" and "losgelassen" here, on protocol 2. Turning
    // a knob gives a single line. Code 0x07 has no meaning to the program and must still show its
    // raw line.
    EXPECT_EQ(p->out(),
              "Gefunden: AJAZZ AKP03E (0300:1002, Seriennummer SIM0001)\n"
              "Verbunden, Firmware SIM-FW 1.0, Protokoll v2\n"
              "\n"
              "Auf den Displays sollten jetzt die Ziffern 1–6 stehen (oben links = 1), jede mit weißem Rand.\n"
              "Drück Tasten und dreh an den Reglern – Ctrl-C beendet.\n"
              "\n"
              "    roh: Code 0x01, Zustand 1\n"
              "  Taste 1 gedrückt\n"
              "  Taste 1 losgelassen\n"
              "    roh: Code 0x25, Zustand 1\n"
              "  Knopf 1 gedrückt\n"
              "  Knopf 1 losgelassen\n"
              "    roh: Code 0x33, Zustand 1\n"
              "  Regler links gedrückt\n"
              "  Regler links losgelassen\n"
              "    roh: Code 0x90, Zustand 1\n"
              "  Regler links gegen den Uhrzeigersinn\n"
              "    roh: Code 0x51, Zustand 1\n"
              "  Großer Regler im Uhrzeigersinn\n"
              "    roh: Code 0x07, Zustand 1\n"
              "  (unbekannter Code, siehe roh-Zeile)\n"
              "    roh: Code 0x61, Zustand 1\n"
              "  Regler rechts im Uhrzeigersinn\n");

    const auto w = wire();
    // Five opening lines, six pictures, STP and CONNECT make 13; the indices below depend on it.
    ASSERT_GE(w.size(), 13u);
    // The last byte of LIG is the brightness: first 0, then 0x46, which is 70. CLE with ff clears
    // all keys before the pictures follow.
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 5),
              (std::vector<std::string>{"DIS", "LIG 00 00 00 00", "LIG 00 00 46 00", "CLE 00 00 00 ff", "STP"}));
    std::vector<std::string> expected;
    for (unsigned k = 0; k < 6; ++k) {
        expected.push_back(key_line(probe_test_image(system_font(), k), k, deck::key_image_format(2)));
    }
    // The six pictures may come in any order within their transfer, so only the set is fixed.
    EXPECT_EQ(sorted(std::vector<std::string>(w.begin() + 5, w.begin() + 11)), sorted(expected));
    EXPECT_EQ(w[11], "STP");
    EXPECT_EQ(w[12], "CONNECT");  // the first keep-alive at once
    // The shutdown ends with these two lines. The log was read after wait(), so nothing can follow
    // them.
    EXPECT_EQ(std::vector<std::string>(w.end() - 2, w.end()), (std::vector<std::string>{"CLE 00 00 44 43", "HAN"}));
}

TEST_F(Sim, ProbeWithSizeOnProtocolThree) {
    // A different device with a different protocol, and the smallest size that --size accepts.
    auto p = start("device akp03e-rev2 firmware=\"V3\"\n", {"probe", "--size", "32"});
    ASSERT_TRUE(p->wait_for_out_line("Drück Tasten und dreh an den Reglern – Ctrl-C beendet.")) << p->out() << p->err();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
    const auto out = lines_of(p->out());
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0], "Gefunden: AJAZZ AKP03E (Rev. 2) (0300:3002, Seriennummer SIM0002)");
    EXPECT_EQ(out[1], "Verbunden, Firmware V3, Protokoll v3");
    EXPECT_EQ(out[2], "");
    // This line appears with --size; without it the hint about the digits follows the empty line
    // directly.
    EXPECT_EQ(out[3], "Testbilder mit 32 px Kantenlänge geschickt (üblich: 64).");
    std::vector<std::string> expected;
    for (unsigned k = 0; k < 6; ++k) {
        // The first two numbers are the width and height asked for with --size 32, so the hash
        // matches only if the program really sent pictures of that size.
        expected.push_back(key_line(probe_test_image(system_font(), k), k, {32, 32, 1, 0, 2}));
    }
    EXPECT_EQ(sorted(images_after(wire(), 0)), sorted(expected));
}

TEST_F(Sim, ProbeNamesAMissingSerialNumber) {
    // Such a device is found but cannot be opened.
    const Finished f = run("device akp03e serial=none\n", {"probe"});
    EXPECT_EQ(f.status, 1);
    // The device is announced before it is opened, so this line is out even though the next step
    // fails.
    EXPECT_EQ(f.out, "Gefunden: AJAZZ AKP03E (0300:1002, Seriennummer unbekannt)\n");
    EXPECT_EQ(f.err, "Fehler: USB-Kommunikation fehlgeschlagen: InvalidDeviceError\n");
}

TEST_F(Sim, ProbeWithoutSupportedDeviceListsWhatItSees) {
    // The devices are given out of order on purpose. The list is sorted by vendor and product
    // number, then by usage: among the three equal ones 0001, 0002, 0006 puts "Maus" between the
    // two keyboards, which sorting by name would not do.
    const Finished f = run(
        "device foreign name=\"Maus\" vid=046d pid=c077 usage-page=0001 usage=0002\n"
        "device foreign name=\"Tastatur B\" vid=046d pid=c077 usage-page=0001 usage=0006\n"
        "device foreign name=\"Tastatur A\" vid=046d pid=c077 usage-page=0001 usage=0001\n"
        "device other-interface name=\"Hub\" vid=0001 pid=0002\n",
        {"probe"});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out,
              "Kein unterstütztes Gerät gefunden. Diese HID-Geräte sieht der Mac:\n"
              "\n"
              "  0001:0002  usage 0001/0006  Hub\n"
              "  046d:c077  usage 0001/0001  Tastatur A\n"
              "  046d:c077  usage 0001/0002  Maus\n"
              "  046d:c077  usage 0001/0006  Tastatur B\n");
    EXPECT_EQ(f.err, "Fehler: AKP03E nicht erkannt – steckt das USB-Kabel, läuft noch die Hersteller-Software?\n");
    // With no device at all the heading and its empty line remain, and the command still fails.
    const Finished none = run("", {"probe"});
    EXPECT_EQ(none.out, "Kein unterstütztes Gerät gefunden. Diese HID-Geräte sieht der Mac:\n\n");
    EXPECT_EQ(none.status, 1);
}

// A device's texts reach the terminal without their control characters: no
// escape sequence of a device steers it.
TEST_F(Sim, ProbePrintsNoControlCharacterOfADevice) {
    // The serial number carries the sequence that clears a terminal, the firmware text the one
    // that sets its title, ended by a BEL.
    auto p = start("device akp03e-rev2 serial=\"S\x1b[2J1\" firmware=\"V\x1b]0;x\x07\"\n", {"probe"});
    ASSERT_TRUE(p->wait_for_out_line("Drück Tasten und dreh an den Reglern – Ctrl-C beendet.")) << p->out() << p->err();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
    const auto out = lines_of(p->out());
    ASSERT_GE(out.size(), 2u);
    // Each control character turns into one replacement character, and the printable rest of the
    // sequence stays as harmless text.
    EXPECT_EQ(out[0], "Gefunden: AJAZZ AKP03E (Rev. 2) (0300:3002, Seriennummer S\uFFFD[2J1)");
    EXPECT_EQ(out[1], "Verbunden, Firmware V\uFFFD]0;x\uFFFD, Protokoll v3");

    // The byte 9b alone can open a sequence on some terminals and is not valid UTF-8 by itself.
    // The literal is split because "\x9b1" would be read as one longer hex number.
    const Finished listed = run("device foreign name=\"Maus\x1b[31m\x9b" "1m\"\n", {"probe"});
    EXPECT_EQ(listed.status, 1);
    // The scenario names no numbers for this device; those shown here are what the simulator fills
    // in.
    EXPECT_TRUE(has_line(listed.out, "  1234:5678  usage ffa0/0001  Maus\uFFFD[31m\uFFFD1m")) << listed.out;
}

TEST_F(Sim, ProbeLosesTheDevice) {
    // Reads fail once the queued press is read: no race with the time that
    // probe needs for its test pictures (an unplug at a fixed time could hit
    // them first on a slow build).
    auto p = start("device akp03e\nat 0 input 0x02\nat 0 fail-reads\n", {"probe"});
    EXPECT_EQ(p->wait(), 1);
    // The press queued before the failure is still reported; losing the device does not swallow
    // input already received.
    EXPECT_TRUE(has_line(p->out(), "  Taste 2 gedrückt")) << p->out();
    EXPECT_TRUE(p->err().starts_with("Fehler: Verbindung verloren: HidError")) << p->err();
}

// Adds a picture that can be read, so the tests get past the picture check and reach the device.
class SimLogo : public Sim {
protected:
    std::filesystem::path picture = home.path() / "bild.png";
    void SetUp() override {
        // 400 × 300 has the same shape as the boot image: both sides divided by 1.25 give 320 ×
        // 240.
        render::test::write_png(picture, render::test::solid_rgba(400, 300, 200, 40, 40, 255));
    }
};

TEST_F(SimLogo, UploadsAndReportsTheAcknowledgement) {
    const Finished f = run("device akp03e\nboot-ack on\n", {"logo", picture.string()});
    EXPECT_EQ(f.status, 0) << f.err;
    const auto w = wire();
    // The log line of the upload is found by its start, so the test does not depend on how many
    // lines precede it.
    auto boot = std::find_if(w.begin(), w.end(), [](const std::string& l) { return l.starts_with("LOG "); });
    ASSERT_NE(boot, w.end()) << slurp(wire_file);
    // Skips the 9 characters of "| boot | " and reads the number behind them; stoul() stops at the
    // blank before "bytes".
    const size_t bytes = std::stoul(boot->substr(boot->find("| boot | ") + 9));
    EXPECT_LT(bytes, 60'000u);
    // The size in the message is derived from the bytes on the wire, so the text is checked
    // against what was really sent.
    EXPECT_EQ(f.out, fmt::format("Gefunden: AJAZZ AKP03E\n"
                                 "Startbild gesendet (320 × 240, {} kB).\n"
                                 "Das Gerät hat den Empfang bestätigt.\n"
                                 "Zieh das USB-Kabel ab und steck es wieder ein – beim Einschalten sollte das neue "
                                 "Bild erscheinen.\n",
                                 kilobytes_rounded_up(bytes)));
    EXPECT_EQ(w[2], "LIG 00 00 3c 00");  // brightness 60 before the upload
    // The log ends with the transfer: unlike `probe` and `run`, the command does not send CLE 00
    // 00 44 43 and HAN afterwards.
    EXPECT_EQ(w.back(), "STP");
    // `logo` takes the same lock as a running instance and enters itself as headless.
    const std::string content = slurp(home.path() / ".config" / "vestrel" / "vestrel.lock");
    EXPECT_TRUE(content.ends_with(" headless")) << content;
}

// A photo is decoded for the 320 × 240 it fills, shrunk where that leaves
// enough (by 2 here), and filled from that.
TEST_F(SimLogo, APhotoIsDecodedShrunkForTheBootImage) {
    namespace im = sorvalix::images;
    const auto photo = home.path() / "foto.jpg";
    const std::vector<uint8_t> jpeg = im::encode_jpeg(sim::photo_picture(2000, 1500), 90).value();
    // write_file() is given a text, so the bytes are copied into one by range; zero bytes inside
    // the JPEG are kept that way.
    write_file(photo, std::string(jpeg.begin(), jpeg.end()));
    const Finished f = run("device akp03e\nboot-ack on\n", {"logo", photo.string()});
    EXPECT_EQ(f.status, 0) << f.err;

    const auto decoded = im::decode_image_for(jpeg, im::ImageFormat::Jpeg, deck::boot_logo_fill_size).value();
    // A shrink of 2 turns 2000 × 1500 into 1000 × 750. Both sides of the comparison use the same
    // decoder, so without this line a decoder that stopped shrinking would still pass.
    ASSERT_EQ(decoded.shrink, 2u);
    const std::vector<uint8_t> sent = deck::encode_boot_logo(deck::fill_boot_logo(decoded)).value();
    const auto w = wire();
    auto boot = std::find_if(w.begin(), w.end(), [](const std::string& l) { return l.starts_with("LOG "); });
    ASSERT_NE(boot, w.end()) << slurp(wire_file);
    // Compares the readable end of the line, with length and hash; the header bytes in front are
    // left out.
    EXPECT_TRUE(boot->ends_with(fmt::format("| boot | {} bytes | fnv {:016x}", sent.size(), sim::fnv1a(sent))))
        << *boot;
}

TEST_F(SimLogo, MissingAcknowledgementIsNoError) {
    // The measured time includes starting the child, so it supports a lower bound and no upper
    // one.
    const auto start = std::chrono::steady_clock::now();
    const Finished f = run("device akp03e\n", {"logo", picture.string()});
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(has_line(f.out, "Eine Bestätigung kam nicht – nicht jede Firmware schickt eine.")) << f.out;
    // The program must wait the full time before it says that no acknowledgement came; giving up
    // early would misreport a slow device.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kLogoAckWait);
}

TEST_F(SimLogo, PictureErrorsComeBeforeTheDevice) {
    write_file(home.path() / "a.txt", "hi");
    ASSERT_EQ(::mkfifo((home.path() / "pipe.png").c_str(), 0600), 0);
    // A missing file, a file that is no picture and a pipe. The relative names are looked up in
    // the child's working folder, the temporary home.
    for (const std::string& bad : {std::string("fehlt.png"), std::string("a.txt"), std::string("pipe.png")}) {
        const Finished f = run("device akp03e\n", {"logo", bad});
        EXPECT_EQ(f.status, 1);
        EXPECT_TRUE(f.err.starts_with(fmt::format("Fehler: {} lässt sich nicht als Bild lesen: ", bad))) << f.err;
        EXPECT_EQ(f.out, "");
        // A device is plugged in, yet nothing was sent to it: the picture is read before the
        // device is touched.
        EXPECT_EQ(slurp(wire_file), "");
    }
    // A named pipe without a writer is refused at once, with what it is.
    EXPECT_EQ(run("device akp03e\n", {"logo", "pipe.png"}).err,
              "Fehler: pipe.png lässt sich nicht als Bild lesen: keine normale Datei, sondern eine benannte Pipe\n");
    // The other way round: with a good picture and no device, the error is about the device.
    const Finished none = run("", {"logo", picture.string()});
    EXPECT_EQ(none.err, "Fehler: kein Gerät gefunden – steckt das USB-Kabel, läuft noch die Hersteller-Software?\n");
}

TEST_F(Sim, OutputsWithTheDeclaredAudioModel) {
    // The lower-case "astro" has to find "Astro A50", so a part of the name is enough and case
    // does not count.
    write_file(home.path() / "c.toml", "[[audio.outputs]]\nmatch = \"astro\"\n");
    // The microphone is declared to show that inputs stay out of the list. The second output has
    // no volume, which output_row() gets as nullopt.
    const Finished f = run(
        "output \"MacBook Pro-Lautsprecher\" volume=0.5 default\n"
        "output \"Astro A50\"\n"
        "input \"Mikrofon\" volume=1\n",
        {"outputs", "-c", (home.path() / "c.toml").string()});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "Audio-Ausgabegeräte (* = aktiv, ↻ = in der Wechsel-Liste der Config):\n\n" +
                         output_row(true, false, "MacBook Pro-Lautsprecher", 0.5f) + "\n" +
                         output_row(false, true, "Astro A50", std::nullopt) + "\n");
}

// ---------------------------------------------------------------- run

const std::string kRunConfig = R"(brightness = 50

[keys.1]
label = "Eins"
bg = "#203040"
action = { type = "shell", cmd = "echo gedrückt > MARKER" }

[keys.2]
label = "Zwei"
symbol = "folder"

[keys.3]
label = "Drei"
bg = "#ff9f0a"

[keys.4]
symbol = "globe"

[keys.5]
label = "Fünf"
fg = "#000000"
bg = "#ffffff"

[keys.6]
label = "Sechs"
)";

TEST_F(Sim, RunDrawsTheKeysRunsAPressAndShutsDown) {
    const std::filesystem::path marker = home.path() / "marker.txt";
    std::string text = kRunConfig;
    // Puts the path of this test in place of the word in the shell command; 6 is the length of
    // "MARKER".
    text.replace(text.find("MARKER"), 6, marker.string());
    const std::filesystem::path config = home.path() / "c.toml";
    write_file(config, text);
    // Loads the same file here, so the expected faces come from the configuration the child reads.
    auto cfg = config::load_config(config);
    ASSERT_TRUE(cfg.ok());

    // The press comes 800 ms into the scenario; its shell command writes the marker file awaited
    // below.
    auto p = start("device akp03e\nat 800 input 0x01 1\n", {"run", "-c", config.string()});
    std::vector<std::string> expected;
    for (unsigned k = 0; k < 6; ++k) {
        const auto& key = cfg->keys.at(std::to_string(k + 1));
        // An empty audio status is enough, as none of these keys shows a value taken from the
        // sound system.
        const auto face = render::live_value_face(key, *cfg, audio::AudioStatus{});
        expected.push_back(key_line(render::render_key_image(face, system_font()), k, deck::key_image_format(2)));
    }
    // Waits for all six pictures; reading earlier could catch the transfer halfway.
    ASSERT_TRUE(wait_wire([](const auto& w) { return images_after(w, 0).size() == 6; })) << slurp(wire_file);
    EXPECT_EQ(sorted(images_after(wire(), 0)), sorted(expected));
    const auto w = wire();
    // 0x32 is 50, the brightness of the configuration. The display goes dark first, then gets its
    // brightness and is cleared.
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 4),
              (std::vector<std::string>{"DIS", "LIG 00 00 00 00", "LIG 00 00 32 00", "CLE 00 00 00 ff"}));

    // The shell creates the file before `echo` fills it, so its existence alone would be too early
    // for the comparison below.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker) && !slurp(marker).empty(); }))
        << p->out() << p->err();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << p->err();
    EXPECT_EQ(slurp(marker), "gedrückt\n");
    EXPECT_TRUE(has_line(p->out(), "Verbunden mit AJAZZ AKP03E.")) << p->out();
    const auto end = wire();
    EXPECT_EQ(std::vector<std::string>(end.end() - 2, end.end()), (std::vector<std::string>{"CLE 00 00 44 43", "HAN"}));
}

// A reader of standard output that has gone ends nothing.
TEST_F(Sim, ClosedStandardOutputEndsNothing) {
    const std::filesystem::path config = home.path() / "c.toml";
    write_file(config, "[keys.1]\nlabel = \"A\"\n");
    // The scenario is written by hand here, since start() has no way to pass the changed options.
    write_file(scenario, "device akp03e\nat 0 input 0x01\nat 0 input 0x07\n");
    auto o = opts();
    // Writing to a pipe without a reader raises SIGPIPE, and its default action would end the
    // program at the first line it prints.
    o.closed_stdout = true;
    for (const std::vector<std::string>& command : {std::vector<std::string>{"run", "-c", config.string()},
                                                     std::vector<std::string>{"probe"}}) {
        // Without this the log of the first command would satisfy the wait of the second before
        // that one has sent anything.
        std::filesystem::remove(wire_file);
        ChildProcess p(kSim, args(command), o);
        // Printing came first; the keys follow, and the input is read.
        ASSERT_TRUE(wait_wire([](const auto& w) { return images_after(w, 0).size() == 6; })) << p.err();
        // Also ends when the program has stopped, so the failure shows up in the check below and
        // not as a long wait. back() needs at least one line, which the six pictures above
        // guarantee.
        ASSERT_TRUE(eventually([&] { return !p.running() || wire().back() == "CONNECT"; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time to read the scripted inputs
        EXPECT_TRUE(p.running()) << command[0];
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << command[0] << p.err();
        // The regular goodbye to the device shows a proper shutdown, not just a process that has
        // gone.
        EXPECT_EQ(wire().back(), "HAN");
    }
}

// Named pipes as the label font and as a key's picture hold nothing up: the
// notes, then the keys are drawn with the system font and without the
// picture, and the program ends on SIGTERM as usual.
TEST_F(Sim, RunWithPipesAsFontAndPicture) {
    const std::filesystem::path font = home.path() / "schrift.ttf";
    const std::filesystem::path icon = home.path() / "bild.png";
    // Nobody writes to either pipe, so a plain open for reading would block the program before it
    // draws anything.
    ASSERT_EQ(::mkfifo(font.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(icon.c_str(), 0600), 0);
    const std::filesystem::path config = home.path() / "c.toml";
    write_file(config, fmt::format("font = \"{}\"\n[keys.1]\nlabel = \"A\"\nicon = \"{}\"\n", font.string(),
                                   icon.string()));
    auto cfg = config::load_config(config);
    ASSERT_TRUE(cfg.ok());
    // Built from the same configuration and then stripped of its icon: this is how the key must
    // look when the picture cannot be used.
    render::KeyFace without_picture = render::live_value_face(cfg->keys.at("1"), *cfg, audio::AudioStatus{});
    without_picture.icon.reset();

    auto p = start("device akp03e\n", {"run", "-c", config.string()});
    // One key is configured, yet six pictures are sent; the empty keys are drawn as well.
    ASSERT_TRUE(wait_wire([](const auto& w) { return images_after(w, 0).size() == 6; })) << p->err();
    const auto images = images_after(wire(), 0);
    const std::string key1 = key_line(render::render_key_image(without_picture, system_font()), 0,
                                      deck::key_image_format(2));
    // Searches the transfer for the picture of the first key, as its place among the six is not
    // fixed.
    EXPECT_NE(std::find(images.begin(), images.end(), key1), images.end()) << slurp(wire_file);
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0) << p->err();
    // Both problems are notes on standard error. They name the path and leave the exit status at
    // 0.
    EXPECT_TRUE(has_line(p->err(), fmt::format("Hinweis: Schrift {} nicht lesbar, nehme Systemschrift", font.string())))
        << p->err();
    EXPECT_TRUE(has_line(p->err(), fmt::format("Hinweis: Icon {} nicht ladbar (keine normale Datei, sondern eine "
                                               "benannte Pipe)",
                                               icon.string())))
        << p->err();
}

TEST_F(Sim, RunFindsTheDeviceAgainAfterReplug) {
    const std::filesystem::path config = home.path() / "c.toml";
    write_file(config, "[keys.1]\nlabel = \"A\"\n");
    // The device is away for one second, from 500 ms to 1500 ms of the scenario.
    auto p = start("device akp03e\nat 500 unplug\nat 1500 replug\n", {"run", "-c", config.string()});
    // Waits for the loss first, with the beginning of the message, as the reason follows it.
    ASSERT_TRUE(p->wait_for_err([](const std::string& e) {
        return e.find("Verbindung zum Gerät beendet: ") != std::string::npos;
    })) << p->out() << p->err();
    // The first connection has already printed this line once, so the second one proves that the
    // device was found again. Each comparison adds 0 or 1 to the count.
    ASSERT_TRUE(p->wait_for_out([](const std::string& o) {
        size_t n = 0;
        for (const auto& l : lines_of(o)) n += l == "Verbunden mit AJAZZ AKP03E.";
        return n == 2;
    })) << p->out();
    // The program must still react to a signal after reconnecting and end with status 0.
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
}

}  // namespace
}  // namespace vestrel::app
