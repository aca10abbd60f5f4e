/*
 * Runs the two commands that talk to the device directly. Both search for a supported device,
 * connect and then send pictures. The probe shows numbered test images and loops on one thread,
 * alternating between keep-alives, input reads and checks for the shutdown signal. The logo
 * command sends one picture while a pool thread watches the input for an acknowledgement.
 * AckReader links the two threads through an atomic stop flag and a result guarded by a mutex.
 */
#include "app/device_commands.hpp"

#include "app/print.hpp"
#include "core/runtime.hpp"
#include "app/signals.hpp"
#include "core/unicode.hpp"
#include "deck/boot_logo.hpp"
#include "deck/deck.hpp"
#include "deck/errors.hpp"
#include "deck/input.hpp"
#include "deck/models.hpp"
#include "engine/gestures.hpp"
#include "render/key_face.hpp"
#include "render/picture_file.hpp"
#include "render/renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

namespace vestrel::app {

namespace {

using Clock = std::chrono::steady_clock;
using sorvalix::state::StateChange;

// Width of the white border of the test pictures, in pixels.
constexpr uint32_t kTestBorder = 5;
// Longest wait of one input read, so that a shutdown signal is seen soon.
constexpr std::chrono::milliseconds kProbeReadSlice{100};

// One colour for each of the six test keys, indexed by key.
constexpr std::array<config::Rgb, 6> kTestColours = {{
    {255, 69, 58},
    {255, 159, 10},
    {255, 214, 10},
    {48, 209, 88},
    {10, 132, 255},
    {191, 90, 242},
}};

// Four lowercase hex digits with leading zeros, so 0x3a becomes "003a".
std::string hex4(uint16_t v) { return fmt::format("{:04x}", v); }

// Lists every HID device the layer sees, sorted, for a search that found
// nothing supported.
Status print_hid_listing(const DeviceCommandEnv& env) {
    // Ends in an error even when the listing itself succeeds, so the command finishes with a
    // failure status.
    say(env.out, "Kein unterstütztes Gerät gefunden. Diese HID-Geräte sieht der Mac:\n\n");
    auto listing = env.hid->list_devices();
    if (!listing) return deck::hid_list_error(listing.error());
    std::vector<sorvalix::hid::HidDeviceInfo> devices;
    for (auto& entry : *listing) {
        // Entries of the listing that hold something other than device information are skipped.
        if (auto* info = std::get_if<sorvalix::hid::HidDeviceInfo>(&entry)) devices.push_back(std::move(*info));
    }
    // Ordered by vendor, product, usage page and usage. Being stable, the sort keeps equal entries
    // in the order the layer gave them.
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return std::tie(a.vendor_id, a.product_id, a.usage_page, a.usage) <
               std::tie(b.vendor_id, b.product_id, b.usage_page, b.usage);
    });
    for (const auto& d : devices) {
        say(env.out, "  {}:{}  usage {}/{}  {}\n", hex4(d.vendor_id), hex4(d.product_id), hex4(d.usage_page),
                   hex4(d.usage), unicode::replace_control_characters(d.name));
    }
    return fail("AKP03E nicht erkannt – steckt das USB-Kabel, läuft noch die Hersteller-Software?");
}

// The firmware text without the report id and trailing NUL characters and
// with its control characters replaced; "unbekannt" when empty.
std::string firmware_text(std::string_view firmware) {
    // Stripping comes before the test for empty, so a text made up of NUL characters alone also
    // ends as "unbekannt".
    firmware = deck::firmware_without_report_id(firmware);
    while (!firmware.empty() && firmware.back() == '\0') firmware.remove_suffix(1);
    return firmware.empty() ? std::string("unbekannt") : unicode::replace_control_characters(firmware);
}

}  // namespace

// Key indexes run from 0 to 5, and the label shows the index plus one. A larger index makes at()
// throw.
render::RgbImage probe_test_image(const render::LabelFont& font, unsigned key_index) {
    render::KeyFace face;
    face.label = std::to_string(key_index + 1);
    face.fg = {255, 255, 255};
    face.bg = kTestColours.at(key_index);
    render::RgbImage image = render::render_key_image(face, font);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            // With a width of 64 the right border covers x from 59 to 63. Adding the border on the
            // left side avoids width - 5, which would wrap round for an image narrower than that.
            if (x < kTestBorder || y < kTestBorder || x + kTestBorder >= image.width ||
                y + kTestBorder >= image.height) {
                // Three bytes per pixel, stored row by row: in an image 64 wide, x = 2 and y = 1
                // start at byte (64 + 2) * 3 = 198. The cast keeps the product from being computed
                // in 32 bits.
                uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 3];
                p[0] = p[1] = p[2] = 255;
            }
        }
    }
    return image;
}

bool is_boot_ack(std::span<const uint8_t> report) {
    static constexpr std::array<uint8_t, 7> kAck = {0x41, 0x43, 0x4B, 0x00, 0x00, 0x4F, 0x4B};
    // The length is tested first because std::equal would otherwise read past the end of a short
    // report. Bytes after the prefix are ignored.
    return report.size() >= kAck.size() && std::equal(kAck.begin(), kAck.end(), report.begin());
}

// 2048 gives 2 and 2049 gives 3. Adding 1 after the division avoids the overflow that bytes + 1023
// could cause near the maximum.
size_t kilobytes_rounded_up(size_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

Status cmd_probe(const DeviceCommandEnv& env, std::optional<unsigned> probe_size) {
    // Registered before the device is touched, for the whole command.
    ShutdownSignal shutdown(*env.runtime);

    VTRY(auto found, deck::find_supported_device(env.hid));
    if (!found) return print_hid_listing(env);
    const std::optional<std::string>& serial = found->device.serial_number;
    say(env.out, "Gefunden: {} ({}:{}, Seriennummer {})\n", found->model->name, hex4(found->model->vendor_id),
        hex4(found->model->product_id), serial ? unicode::replace_control_characters(*serial) : "unbekannt");

    VTRY(deck::Deck deck, deck::connect_device(*found));
    say(env.out, "Verbunden, Firmware {}, Protokoll v{}\n", firmware_text(deck.connection.firmware_version),
               deck.model->protocol_version);

    VTRY(const render::LabelFont font, render::load_label_font(std::nullopt));
    VCHECK(deck::set_brightness(deck, 70));
    VCHECK(deck::clear_key_images(deck));
    for (unsigned key = 0; key < 6; ++key) {
        auto image = render::to_codec_image(probe_test_image(font, key));
        // A requested size needs its own image format, so the picture is queued directly with it.
        // Without one, the deck's own call is used.
        if (probe_size) {
            const sorvalix::images::KeyImageFormat format{*probe_size, *probe_size,
                                                          uint8_t(deck.model->protocol_version >= 3 ? 1 : 0), 0, 2};
            auto queued = sorvalix::device::queue_key_image(deck.connection, static_cast<uint8_t>(key),
                                                            std::move(image), format);
            if (!queued) return deck::usb_error(std::move(queued).error());
        } else {
            VCHECK(deck::set_key_image(deck, static_cast<uint8_t>(key), std::move(image)));
        }
    }
    // The loop above queues the images, and this call comes after all six so that they go out
    // together.
    VCHECK(deck::flush_images(deck));

    if (probe_size) say(env.out, "\nTestbilder mit {} px Kantenlänge geschickt (üblich: 64).\n", *probe_size);
    say(env.out,
               "\nAuf den Displays sollten jetzt die Ziffern 1–6 stehen (oben links = 1), jede mit weißem Rand.\n"
               "Drück Tasten und dreh an den Reglern – Ctrl-C beendet.\n\n");

    deck::raw_input_echo.store(true);
    auto reader = deck.connection.get_reader(deck::decode_input_report);
    // Due at once, so the first round of the loop sends a keep-alive before anything is read.
    auto next_keep_alive = Clock::now();
    for (;;) {
        if (shutdown.arrived()) {
            deck::shutdown_device(deck);
            return {};
        }
        const auto now = Clock::now();
        if (now >= next_keep_alive) {
            VCHECK(deck::keep_alive(deck));
            next_keep_alive = now + kProbeKeepAlive;
            // Starts the round again, so the signal is checked and the clock read afresh after a
            // send that may have taken time.
            continue;
        }
        // Rounded up because 0.4 ms left would otherwise become a wait of 0 ms, and the loop would
        // spin until the tick. With 250 ms left, the slice below limits the wait to 100 ms.
        const auto until_tick = std::chrono::ceil<std::chrono::milliseconds>(next_keep_alive - now);
        auto changes = sorvalix::state::read_state_changes(reader, std::min(kProbeReadSlice, until_tick));
        if (!changes) {
            // An input code the decoder does not know is what the probe is meant to reveal, so it
            // is noted and reading goes on. Other errors end the command.
            if (changes.error().kind() == sorvalix::SorvalixError::Kind::BadData) {
                say(env.out, "  (unbekannter Code, siehe roh-Zeile)\n");
                continue;
            }
            return fail(fmt::format("Verbindung verloren: {}", changes.error().display()));
        }
        for (const StateChange& change : *changes) {
            // Changes that do not map to an input event print nothing.
            if (auto event = engine::input_event_from_device(change)) {
                say(env.out, "  {}\n", engine::describe_input(*event));
            }
        }
    }
}

namespace {

// Reads input reports on a pool thread until the acknowledgement arrives, a
// read fails or it is told to stop.
class AckReader {
public:
    explicit AckReader(std::shared_ptr<sorvalix::state::InputStateReader> reader) : reader_(std::move(reader)) {}

    void run() {
        bool acknowledged = false;
        while (!stop_.load()) {
            // The short slice bounds how long a stop request goes unnoticed while no report
            // arrives.
            auto report = sorvalix::state::read_input_timeout(*reader_, kProbeReadSlice);
            // A failed read ends the loop without acknowledgement. Since done_ is still set below,
            // waiters wake early instead of sitting out their deadline.
            if (!report) break;
            if (*report && is_boot_ack(**report)) {
                acknowledged = true;
                break;
            }
        }
        // Both results are set under the mutex, so a waiter that sees done_ also sees the matching
        // acknowledged_.
        std::lock_guard lock(mutex_);
        acknowledged_ = acknowledged;
        done_ = true;
        cv_.notify_all();
    }

    // Waits until the reader has finished or the deadline has passed; true
    // when it finished with the acknowledgement.
    bool wait_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // The predicate handles spurious wake-ups, and also a reader that finished before the wait
        // began.
        cv_.wait_until(lock, deadline, [&] { return done_; });
        return done_ && acknowledged_;
    }

    // Tells the reader to stop and waits until it has.
    void stop() {
        // Call this only once run() has been started: done_ is set there alone, so the wait would
        // otherwise not end. It may be called again after the reader has finished and then returns
        // at once.
        stop_.store(true);
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
    }

private:
    std::shared_ptr<sorvalix::state::InputStateReader> reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool acknowledged_ = false;
};

}  // namespace

Status cmd_logo(const DeviceCommandEnv& env, const std::string& image_arg) {
    // Read before the device is searched for, so an unusable picture is reported without touching
    // the hardware.
    auto image = render::read_picture_file_for(image_arg, deck::boot_logo_fill_size);
    if (!image) {
        return Error::msg(image.error().display()).context(fmt::format("{} lässt sich nicht als Bild lesen", image_arg));
    }

    VTRY(auto found, deck::find_supported_device(env.hid));
    if (!found) return fail("kein Gerät gefunden – steckt das USB-Kabel, läuft noch die Hersteller-Software?");
    say(env.out, "Gefunden: {}\n", found->model->name);

    VTRY(deck::Deck deck, deck::connect_device(*found));
    VCHECK(deck::set_brightness(deck, 60));

    // Shared between this function and the pool task, so the object outlives whichever of the two
    // lets go first.
    auto ack = std::make_shared<AckReader>(deck.connection.get_reader(deck::decode_input_report));
    // Started before the picture is sent, so that an answer arriving early is not missed. If the
    // task cannot be started, the command returns here without calling stop(), which would wait
    // for a run that does not exist.
    VCHECK(env.runtime->spawn_blocking([ack] { ack->run(); }));

    auto sent = deck::set_boot_logo(deck, deck::fill_boot_logo(*image));
    if (!sent) {
        // The reader has to finish before the function returns and the deck is destroyed.
        ack->stop();
        return std::move(sent).error();
    }
    const bool acknowledged = ack->wait_until(Clock::now() + kLogoAckWait);
    // Needed after a timeout, when the reader is still polling.
    ack->stop();

    say(env.out, "Startbild gesendet (320 × 240, {} kB).\n", kilobytes_rounded_up(*sent));
    // A missing acknowledgement changes the message but not the result: the command still succeeds
    // once the picture has been sent.
    say(env.out, "{}\n", acknowledged ? "Das Gerät hat den Empfang bestätigt."
                                             : "Eine Bestätigung kam nicht – nicht jede Firmware schickt eine.");
    say(env.out,
               "Zieh das USB-Kabel ab und steck es wieder ein – beim Einschalten sollte das neue Bild erscheinen.\n");
    return {};
}

}  // namespace vestrel::app
