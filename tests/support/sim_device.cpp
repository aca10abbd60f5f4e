/*
 * Simulates a HID layer in memory: a SimBackend lists, looks up and opens made-up devices, and its
 * connections store the reports written and hand back the input a test has queued. Backend and
 * connections share one SimState behind a mutex, so input, write numbering and injected failures
 * belong to the state, not to one connection. The wire decoder turns written reports back into
 * commands and images, both for a log read afterwards and, inside write_report, to time the boot
 * acknowledgement.
 */
#include "sim_device.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vestrel::sim {

using sorvalix::HidLayerError;
using sorvalix::hid::HidDeviceInfo;
using sorvalix::hid::HidListEntry;
using sorvalix::hid::HidResult;

std::vector<uint8_t> SimDevice::firmware_report(std::string_view text) {
    std::vector<uint8_t> r{0x01};
    r.insert(r.end(), text.begin(), text.end());
    return r;
}

SimDevice akp03e() {
    SimDevice d;
    d.name = "AJAZZ AKP03E";
    return d;
}

SimDevice akp03e_rev2() {
    SimDevice d;
    d.name = "AJAZZ AKP03E (Rev. 2)";
    d.product_id = 0x3002;
    d.serial_number = "SIM0002";
    return d;
}

SimDevice mirabox_n3() {
    SimDevice d;
    d.name = "Mirabox N3";
    d.vendor_id = 0x6602;
    d.product_id = 0x1002;
    d.serial_number = "SIM0003";
    return d;
}

// Name, ids and serial number stay those of akp03e, so the usage page and usage alone tell the two
// apart.
SimDevice other_interface() {
    SimDevice d = akp03e();
    d.usage_page = 0x0001;
    d.usage = 0x0006;
    return d;
}

SimDevice foreign_device() {
    SimDevice d;
    d.name = "Fremdes Gerät";
    d.vendor_id = 0x1234;
    d.product_id = 0x5678;
    d.serial_number = "FOREIGN";
    return d;
}

std::vector<uint8_t> input_report(uint8_t code, uint8_t state) {
    std::vector<uint8_t> r(512, 0x00);
    r[0] = 'A', r[1] = 'C', r[2] = 'K';
    r[9] = code;
    r[10] = state;
    return r;
}

std::vector<uint8_t> boot_ack_report() { return {0x41, 0x43, 0x4B, 0x00, 0x00, 0x4F, 0x4B}; }

// --- Wire decoding ---------------------------------------------------------

namespace {

// Argument bytes of each command after its name.
std::optional<size_t> argument_count(std::string_view name) {
    if (name == "DIS" || name == "STP" || name == "HAN" || name == "CONNECT") return 0;
    if (name == "LIG" || name == "CLE") return 4;
    if (name == "BAT" || name == "LOG") return 5;
    return std::nullopt;
}

std::string hex_args(std::string_view name, const std::vector<uint8_t>& args) {
    std::string s(name);
    for (uint8_t b : args) s += fmt::format(" {:02x}", b);
    return s;
}

}  // namespace

std::vector<std::string> WireLog::texts() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
}

// Takes one report and returns an event once it is complete: a plain command at once, an image
// only with the report that brings its last byte. Problems are noted and decoding goes on where it
// can, so one bad report does not hide the rest.
std::optional<WireEvent> WireDecoder::feed(const std::vector<uint8_t>& r) {
    const size_t at = index_++;
    auto problem = [&](std::string text) { problems_.push_back(fmt::format("report {}: {}", at, text)); };

    // The announced length alone decides where a transfer ends. After a cut-off image the next
    // commands are therefore swallowed as data until the count is met.
    if (pending_) {
        // A data report of the transfer under way.
        const bool boot = pending_->kind == WireEvent::Kind::BootImage;
        const size_t chunk = boot ? 1024 : current_packet_size_;
        if (r.size() != chunk + 1) problem(fmt::format("data report of {} bytes, expected {}", r.size(), chunk + 1));
        if (!r.empty() && r[0] != 0x00) problem("data report with report id " + std::to_string(r[0]));
        // A boot image of 2500 bytes takes 1024, 1024 and then 452 bytes; in the third report the
        // loop below expects bytes 453 to 1024 to be zero.
        const size_t n = std::min({remaining_, chunk, r.size() > 0 ? r.size() - 1 : 0});
        pending_->data.insert(pending_->data.end(), r.begin() + 1, r.begin() + 1 + std::ptrdiff_t(n));
        for (size_t i = 1 + n; i < r.size(); ++i) {
            if (r[i] != 0) {
                problem("non-zero byte after the data of the last chunk");
                break;
            }
        }
        remaining_ -= n;
        ++pending_->data_reports;
        if (remaining_ == 0) {
            auto done = std::move(*pending_);
            pending_.reset();
            return done;
        }
        return std::nullopt;
    }

    // Nine bytes are the least that hold the report id, CRT with its two zeros, and a three-letter
    // name at bytes 6 to 8.
    if (r.size() < 9 || r[0] != 0x00 || r[1] != 'C' || r[2] != 'R' || r[3] != 'T' || r[4] != 0 || r[5] != 0) {
        problem("not a command frame");
        return std::nullopt;
    }
    const unsigned size = static_cast<unsigned>(r.size() - 1);
    if (packet_size_ && size != *packet_size_) {
        problem(fmt::format("command report of {} bytes, expected {}", r.size(), *packet_size_ + 1));
    }
    // A wrong size is a problem but no reason to stop: the expected size, when one was given,
    // stays the measure for a key image's data reports; otherwise this command's own size is, 1024
    // for a report of 1025 bytes.
    current_packet_size_ = packet_size_.value_or(size);

    std::string name = r.size() >= 13 && std::string_view(reinterpret_cast<const char*>(&r[6]), 7) == "CONNECT"
                           ? "CONNECT"
                           : std::string(reinterpret_cast<const char*>(&r[6]), 3);
    const auto nargs = argument_count(name);
    if (!nargs) {
        problem("unknown command " + name);
        return std::nullopt;
    }
    // The index of the first byte that must be zero: 6 + 3 + 5 = 14 for BAT, 6 + 7 + 0 = 13 for
    // CONNECT.
    const size_t end = 6 + name.size() + *nargs;
    WireEvent e;
    e.name = name;
    e.args.assign(r.begin() + 6 + std::ptrdiff_t(name.size()), r.begin() + std::ptrdiff_t(std::min(end, r.size())));
    e.text = hex_args(name, e.args);
    for (size_t i = end; i < r.size(); ++i) {
        if (r[i] != 0) {
            problem("non-zero byte after the command " + name);
            break;
        }
    }
    if (name == "BAT") {
        e.kind = WireEvent::Kind::KeyImage;
        e.key_byte = e.args[4];
        // The length is big-endian: arguments 0b b8 in places 2 and 3 give 11 · 256 + 184 = 3000
        // bytes. The first two arguments are kept in args and text but not used here.
        remaining_ = size_t(e.args[2]) << 8 | e.args[3];
    } else if (name == "LOG") {
        e.kind = WireEvent::Kind::BootImage;
        if (e.args[4] != 0x01) problem("LOG without 01 at its end");
        remaining_ = size_t(e.args[0]) << 24 | size_t(e.args[1]) << 16 | size_t(e.args[2]) << 8 | e.args[3];
    } else {
        return e;
    }
    // An image of length zero is complete already; kept pending, it would take the next command
    // for its data.
    if (remaining_ == 0) return e;
    pending_ = std::move(e);
    return std::nullopt;
}

void WireDecoder::finish() {
    if (pending_) {
        problems_.push_back(fmt::format("{} ends {} bytes short", pending_->text, remaining_));
        pending_.reset();
    }
}

WireLog decode_wire(const std::vector<std::vector<uint8_t>>& reports, std::optional<unsigned> packet_size) {
    WireDecoder decoder(packet_size);
    WireLog log;
    for (const auto& r : reports) {
        if (auto e = decoder.feed(r)) log.events.push_back(std::move(*e));
    }
    decoder.finish();
    log.problems = decoder.problems();
    return log;
}

// --- The simulated layer ---------------------------------------------------

struct SimState {
    // Guards the fields below. find, is_unplugged and generation take no lock themselves and
    // expect the caller to hold it.
    mutable std::mutex mutex;
    std::condition_variable input_cv;

    std::vector<SimDevice> devices;      // in listing order
    std::vector<std::string> error_entries;
    std::optional<std::string> listing_error;
    std::vector<std::string> unplugged;
    std::map<std::string, unsigned> plug_generation;  // counts replugs
    struct UnplugAt {
        std::string identity;
        size_t at;  // write attempt number
    };
    std::optional<UnplugAt> unplug_at;
    size_t next_id = 1;

    std::vector<std::vector<uint8_t>> writes;
    std::function<void(const std::vector<uint8_t>&)> write_observer;
    // Counts tries on open connections, failed ones too, across all devices; clear_writes leaves
    // it alone, so the numbers in unplug_at and write_failure keep their meaning.
    size_t write_attempts = 0;
    struct WriteFailure {
        size_t at;  // attempt number
        bool and_after;
        std::string text;
    };
    std::optional<WriteFailure> write_failure;
    WireDecoder live_decoder;  // follows the stream for the boot acknowledgement
    bool boot_ack = false;
    bool ack_after_stp = false;

    std::deque<std::vector<uint8_t>> input;
    std::optional<std::string> read_error;
    std::optional<std::chrono::milliseconds> last_read_timeout;
    size_t reads = 0;

    size_t open_connections = 0;
    std::vector<HidDeviceInfo> opened;

    // The pointer leads into devices, so use it under the same lock: a later add may move the
    // elements. With equal identities the first one added wins.
    SimDevice* find(const std::string& identity) {
        for (auto& d : devices) {
            if (d.identity == identity) return &d;
        }
        return nullptr;
    }
    bool is_unplugged(const std::string& identity) const {
        return std::find(unplugged.begin(), unplugged.end(), identity) != unplugged.end();
    }
    unsigned generation(const std::string& identity) const {
        const auto it = plug_generation.find(identity);
        return it == plug_generation.end() ? 0 : it->second;
    }
};

namespace {

// One open handle on a device. It shares ownership of the state and so can outlive the backend;
// the generation it was opened with ties it to one plugging-in.
class SimConnection final : public sorvalix::hid::HidConnection {
public:
    SimConnection(std::shared_ptr<SimState> state, std::string identity, unsigned generation)
        : state_(std::move(state)), identity_(std::move(identity)), generation_(generation) {}

    ~SimConnection() override { close(); }

    void close() override {
        std::lock_guard lock(state_->mutex);
        if (closed_) return;
        closed_ = true;
        --state_->open_connections;
        state_->input_cv.notify_all();
    }

    HidResult<size_t> get_feature_report(std::span<uint8_t> buffer) override {
        std::lock_guard lock(state_->mutex);
        if (closed_) return HidLayerError{"sim: device closed"};
        const SimDevice* d = state_->find(identity_);
        if (!d || gone()) return HidLayerError{"sim: device gone"};
        if (d->feature_error) return HidLayerError{*d->feature_error};
        const size_t n = std::min(buffer.size(), d->feature_report.size());
        std::copy_n(d->feature_report.begin(), n, buffer.begin());
        return n;
    }

    HidResult<void> write_report(std::span<const uint8_t> report) override {
        std::lock_guard lock(state_->mutex);
        auto& s = *state_;
        if (closed_) return HidLayerError{"sim: device closed"};
        const size_t attempt = ++s.write_attempts;
        // The unplugging happens before gone() is asked, so the write that sets it off already
        // fails if it goes to that device. A write to another device counts towards the number
        // too.
        if (s.unplug_at && s.unplug_at->at == attempt) {
            s.unplugged.push_back(s.unplug_at->identity);
            s.unplug_at.reset();
            s.input_cv.notify_all();
        }
        if (gone()) return HidLayerError{"sim: device disconnected"};
        // Without and_after one attempt fails and later ones pass, as the numbers only grow; with
        // it each attempt from that one on fails.
        if (s.write_failure && (attempt == s.write_failure->at || (s.write_failure->and_after && attempt > s.write_failure->at))) {
            return HidLayerError{s.write_failure->text};
        }
        std::vector<uint8_t> r(report.begin(), report.end());
        s.writes.push_back(r);
        // The observer runs with the state locked, so it must not call the backend's locking
        // methods or a connection: this thread already holds the mutex they take.
        if (s.write_observer) s.write_observer(r);
        // The acknowledgement is queued as ordinary input by the write that completes the image. A
        // raw image is told by its size, 240 · 320 · 2 = 153600 bytes; one of another size waits
        // for the next STP.
        if (auto e = s.live_decoder.feed(r)) {
            if (e->kind == WireEvent::Kind::BootImage && s.boot_ack) {
                // The raw form ends without STP; the JPEG form is answered after its STP.
                if (e->data.size() == 240 * 320 * 2) {
                    push_locked(boot_ack_report());
                } else {
                    s.ack_after_stp = true;
                }
            } else if (e->name == "STP" && s.ack_after_stp) {
                s.ack_after_stp = false;
                push_locked(boot_ack_report());
            }
        }
        return {};
    }

    HidResult<size_t> read_report(std::span<uint8_t> buffer,
                                  std::optional<std::chrono::milliseconds> timeout) override {
        std::unique_lock lock(state_->mutex);
        auto& s = *state_;
        // Counted before the wait and under the same lock, so a thread that sees the new count
        // through reads() knows the reader is already waiting or past it.
        ++s.reads;
        s.last_read_timeout = timeout;
        const auto ready = [&] {
            return closed_ || !s.input.empty() || s.read_error.has_value() || gone();
        };
        if (timeout) {
            // Long limits are cut to keep the clock arithmetic in range; a
            // test never waits that long.
            s.input_cv.wait_for(lock, std::min(*timeout, std::chrono::milliseconds(std::chrono::hours(24 * 365))),
                                ready);
        } else {
            s.input_cv.wait(lock, ready);
        }
        if (closed_) return HidLayerError{"sim: device closed"};
        // Queued input comes before read errors and unplugging, so reports that arrived earlier
        // are still delivered; only then does the reader learn that the device is gone.
        if (!s.input.empty()) {
            auto report = std::move(s.input.front());
            s.input.pop_front();
            const size_t n = std::min(report.size(), buffer.size());
            // A report longer than the buffer is cut, and as it has left the queue its rest is
            // lost.
            std::copy_n(report.begin(), n, buffer.begin());
            return n;
        }
        if (s.read_error) return HidLayerError{*s.read_error};
        if (gone()) return HidLayerError{"sim: device disconnected"};
        // Zero bytes without an error: the time limit passed with nothing to report.
        return size_t{0};
    }

private:
    // Unplugged now, or since this connection was opened (state locked).
    bool gone() const {
        // A connection opened at generation 0 stays dead after an unplug and a replug, since the
        // device is then at 1; a new open works.
        return state_->is_unplugged(identity_) || state_->generation(identity_) != generation_;
    }

    void push_locked(std::vector<uint8_t> report) {
        state_->input.push_back(std::move(report));
        state_->input_cv.notify_all();
    }

    std::shared_ptr<SimState> state_;
    std::string identity_;
    bool closed_ = false;  // guarded by the state's mutex
    unsigned generation_ = 0;
};

}  // namespace

// describe calls shared_from_this, which needs the backend to be owned by a shared_ptr; this makes
// one that is.
std::shared_ptr<SimBackend> SimBackend::create() { return std::make_shared<SimBackend>(std::make_shared<SimState>()); }

SimBackend::SimBackend(std::shared_ptr<SimState> state) : state_(std::move(state)) {}
SimBackend::~SimBackend() = default;

std::string SimBackend::add(SimDevice device) {
    std::lock_guard lock(state_->mutex);
    if (device.identity.empty()) device.identity = fmt::format("sim:{}", state_->next_id++);
    std::string id = device.identity;
    state_->devices.push_back(std::move(device));
    return id;
}

void SimBackend::add_error_entry(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->error_entries.push_back(std::move(text));
}

void SimBackend::fail_listing(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->listing_error = std::move(text);
}

void SimBackend::set_lookup(const std::string& identity, Lookup lookup) {
    std::lock_guard lock(state_->mutex);
    if (SimDevice* d = state_->find(identity)) d->lookup = lookup;
}

void SimBackend::unplug(const std::string& identity) {
    std::lock_guard lock(state_->mutex);
    // The device stays in the list and is only marked, so that replug can bring it back unchanged.
    state_->unplugged.push_back(identity);
    state_->input_cv.notify_all();
}

void SimBackend::replug(const std::string& identity) {
    std::lock_guard lock(state_->mutex);
    // An identity unplugged twice is listed twice; erase removes each entry, so one replug is
    // enough.
    std::erase(state_->unplugged, identity);
    ++state_->plug_generation[identity];
}

void SimBackend::unplug_at_write(const std::string& identity, size_t n) {
    std::lock_guard lock(state_->mutex);
    // Counted from now: after 5 attempts, n = 3 means attempt 8. With n = 0 the number has already
    // passed and nothing happens.
    state_->unplug_at = SimState::UnplugAt{identity, state_->write_attempts + n};
}

void SimBackend::set_write_observer(std::function<void(const std::vector<uint8_t>&)> observer) {
    std::lock_guard lock(state_->mutex);
    state_->write_observer = std::move(observer);
}

HidDeviceInfo SimBackend::describe(const SimDevice& d) {
    HidDeviceInfo info;
    info.name = d.name;
    info.serial_number = d.serial_number;
    info.vendor_id = d.vendor_id;
    info.product_id = d.product_id;
    info.usage_page = d.usage_page;
    info.usage = d.usage;
    info.identity = d.identity;
    info.backend = shared_from_this();
    return info;
}

HidDeviceInfo SimBackend::info(const std::string& identity) {
    std::lock_guard lock(state_->mutex);
    const SimDevice* d = state_->find(identity);
    return d ? describe(*d) : HidDeviceInfo{};
}

std::vector<std::vector<uint8_t>> SimBackend::writes() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

WireLog SimBackend::wire(std::optional<unsigned> packet_size) const { return decode_wire(writes(), packet_size); }

size_t SimBackend::write_attempts() const {
    std::lock_guard lock(state_->mutex);
    return state_->write_attempts;
}

void SimBackend::clear_writes() {
    std::lock_guard lock(state_->mutex);
    // Numbering and the live decoder carry on. Clear between transfers: after a cut inside one,
    // wire() would meet data reports where it expects a command.
    state_->writes.clear();
}

void SimBackend::fail_write_at(size_t n, bool and_after, std::string text) {
    std::lock_guard lock(state_->mutex);
    // n = 1 is the next attempt. With n = 0 nothing fails, unless and_after is set, when each
    // later attempt does.
    state_->write_failure = SimState::WriteFailure{state_->write_attempts + n, and_after, std::move(text)};
}

void SimBackend::push_input(std::vector<uint8_t> report) {
    std::lock_guard lock(state_->mutex);
    state_->input.push_back(std::move(report));
    state_->input_cv.notify_all();
}

void SimBackend::fail_reads(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->read_error = std::move(text);
    state_->input_cv.notify_all();
}

size_t SimBackend::pending_input() const {
    std::lock_guard lock(state_->mutex);
    return state_->input.size();
}

std::optional<std::chrono::milliseconds> SimBackend::last_read_timeout() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_read_timeout;
}

size_t SimBackend::reads() const {
    std::lock_guard lock(state_->mutex);
    return state_->reads;
}

void SimBackend::set_boot_ack(bool on) {
    std::lock_guard lock(state_->mutex);
    // Looked at when a boot image is complete; turning it off later does not cancel an answer
    // already waiting for its STP.
    state_->boot_ack = on;
}

size_t SimBackend::open_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->open_connections;
}

std::vector<HidDeviceInfo> SimBackend::opened() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened;
}

HidResult<std::vector<HidListEntry>> SimBackend::list_devices() {
    std::lock_guard lock(state_->mutex);
    if (state_->listing_error) return HidLayerError{*state_->listing_error};
    std::vector<HidListEntry> entries;
    size_t errors = 0;
    // Two devices A, B and three errors x, y, z come out as A, x, B, y, z; the loop after this one
    // adds the errors left over.
    for (const auto& d : state_->devices) {
        if (state_->is_unplugged(d.identity)) continue;
        entries.emplace_back(describe(d));
        // Error entries sit between the descriptions, not only at the end.
        if (errors < state_->error_entries.size()) entries.emplace_back(HidLayerError{state_->error_entries[errors++]});
    }
    for (; errors < state_->error_entries.size(); ++errors) entries.emplace_back(HidLayerError{state_->error_entries[errors]});
    return entries;
}

HidResult<std::vector<HidDeviceInfo>> SimBackend::lookup(const HidDeviceInfo& device) {
    std::lock_guard lock(state_->mutex);
    SimDevice* d = state_->find(device.identity);
    if (!d || state_->is_unplugged(device.identity)) return std::vector<HidDeviceInfo>{};
    switch (d->lookup) {
        case Lookup::Normal: return std::vector<HidDeviceInfo>{describe(*d)};
        case Lookup::Gone: return std::vector<HidDeviceInfo>{};
        case Lookup::Fails: return HidLayerError{"sim: lookup failed"};
        case Lookup::Twice: {
            HidDeviceInfo stale = describe(*d);
            // The out-of-date entry comes first, so a caller that takes the first match without
            // comparing serial numbers gets the wrong one.
            stale.serial_number = "STALE";
            return std::vector<HidDeviceInfo>{stale, describe(*d)};
        }
    }
    return std::vector<HidDeviceInfo>{};
}

HidResult<std::shared_ptr<sorvalix::hid::HidConnection>> SimBackend::open(const HidDeviceInfo& device) {
    std::lock_guard lock(state_->mutex);
    const SimDevice* d = state_->find(device.identity);
    if (!d || state_->is_unplugged(device.identity)) return HidLayerError{"sim: no such device"};
    if (d->open_error) return HidLayerError{*d->open_error};
    // Keeps what the caller passed in, not the simulated device's own description, so opened()
    // shows which entry was chosen.
    HidDeviceInfo kept = device;
    kept.backend.reset();  // the state must not own its backend
    state_->opened.push_back(std::move(kept));
    ++state_->open_connections;
    return std::shared_ptr<sorvalix::hid::HidConnection>(
        std::make_shared<SimConnection>(state_, device.identity, state_->generation(device.identity)));
}

}  // namespace vestrel::sim
