// The hidapi layer over the stand-in hidapi: texts, listing and serial
// numbers, one call at a time on each handle, writes that never wait for the
// reader, unplugging and closing while a read waits, a second handle or an
// I/O thread that cannot be had, and device nodes that no started program
// inherits.
#include "hidapi_connection.hpp"
#include "hidapi_stand_in.hpp"

#include <sorvalix/device.hpp>
#include <sorvalix/hidapi.hpp>
#include <sorvalix/state.hpp>

#include <hidapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace sorvalix;
using hid::HidConnection;
using hid::HidDeviceInfo;
namespace stand_in = hidapi_stand_in;

// Bounds the waits that end at once when the layer works.
constexpr auto kPatience = 10s;
// The I/O threads' read slice in these tests: a closed connection lets go
// of its input handle soon after. Tests whose outcome must not depend on a
// slice ending hold the stand-in's reads.
constexpr auto kTestSlice = 20ms;

// The result of a thread's work; a wait that never ends stops the tests
// rather than hanging them.
template <class T>
T await(std::future<T>& future, const char* what) {
    if (future.wait_for(kPatience) != std::future_status::ready) {
        std::fprintf(stderr, "%s never ended\n", what);
        std::abort();
    }
    return future.get();
}

// An output or input report: report id 0, then the tag.
std::vector<uint8_t> report(uint8_t tag, size_t size = 8) {
    std::vector<uint8_t> r(size, tag);
    r[0] = 0x00;
    return r;
}

// A decoder for which every report changes nothing.
Result<state::RawInput> no_changes(uint8_t, uint8_t) { return state::RawInput(state::KnobTurns{{0, 0, 0}}); }

std::filesystem::path test_folder() {
    const char* out = std::getenv("VESTREL_TEST_OUT");
    const auto dir = std::filesystem::path(out ? out : std::filesystem::temp_directory_path().string()) / "hidapi";
    std::filesystem::create_directories(dir);
    return dir;
}

class HidapiLayerTest : public ::testing::Test {
protected:
    void SetUp() override { stand_in::reset(); }

    void TearDown() override {
        stand_in::release_reads();
        // An I/O thread closes its input handle when its read ends.
        EXPECT_TRUE(stand_in::wait_for_open_handles(0, kPatience)) << stand_in::open_handles() << " handles open";
        EXPECT_EQ(stand_in::overlapping_calls(), 0u);
    }

    std::string add(stand_in::Device device = {}) {
        if (device.path.empty()) device.path = "stand-in:" + std::to_string(++added_);
        std::string path = device.path;
        stand_in::add(std::move(device));
        return path;
    }

    HidDeviceInfo listed(const std::string& path) {
        auto listing = layer->list_devices();
        EXPECT_TRUE(listing.ok());
        if (listing.ok()) {
            for (const auto& entry : *listing) {
                const auto* info = std::get_if<HidDeviceInfo>(&entry);
                if (info && info->identity == path) return *info;
            }
        }
        ADD_FAILURE() << path << " is not listed";
        return {};
    }

    std::shared_ptr<HidConnection> open(const std::string& path) {
        auto connection = layer->open(listed(path));
        EXPECT_TRUE(connection.ok()) << connection.error().display();
        return connection.ok() ? *connection : nullptr;
    }

    std::shared_mutex exec_lock;
    std::shared_ptr<hid::HidBackend> layer = hid::detail::hidapi_backend(exec_lock, kTestSlice);
    int added_ = 0;
};

TEST(HidapiTexts, WideTextsBecomeUtf8) {
    EXPECT_EQ(hid::utf8_from_wide(nullptr), "");
    EXPECT_EQ(hid::utf8_from_wide(L""), "");
    EXPECT_EQ(hid::utf8_from_wide(L"AKP03E"), "AKP03E");
    EXPECT_EQ(hid::utf8_from_wide(L"Gerät €😀"), "Gerät €😀");
    const wchar_t bad[] = {L'a', wchar_t(0xD800), wchar_t(0x110000), L'b', 0};
    EXPECT_EQ(hid::utf8_from_wide(bad), "a\uFFFD\uFFFDb");
}

TEST(HidapiDescriptors, DescriptorsOfTheDeviceBecomeCloseOnExec) {
    namespace fs = std::filesystem;
    const fs::path dir = test_folder();
    const fs::path node = dir / "hidraw-marked";
    const fs::path other = dir / "other";
    std::ofstream(node) << "x";
    std::ofstream(other) << "y";

    // Opened the way hidapi does: without O_CLOEXEC.
    const int a = ::open(node.c_str(), O_RDWR);
    const int b = ::open(node.c_str(), O_RDONLY);
    const int c = ::open(other.c_str(), O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    // A link to the node is resolved first.
    const fs::path link = dir / "link";
    fs::remove(link);
    fs::create_symlink(node, link);

    EXPECT_EQ(hid::mark_close_on_exec(link.string()), 2);
    EXPECT_TRUE(::fcntl(a, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(b, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(c, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(hid::mark_close_on_exec((dir / "missing").string()), 0);
    ::close(a);
    ::close(b);
    ::close(c);
}

// --- Listing -------------------------------------------------------------

TEST_F(HidapiLayerTest, ListingDescribesEveryDeviceAndKeepsEmptySerialNumbers) {
    stand_in::Device empty;
    empty.path = "b";
    empty.product = L"Gerät";
    empty.serial = L"";
    stand_in::Device none;
    none.path = "c";
    none.serial.reset();
    none.usage_page = 0x0001;
    none.usage = 0x0006;
    add({.path = "a"});
    add(empty);
    add(none);

    auto listing = layer->list_devices();
    ASSERT_TRUE(listing.ok());
    const std::vector<hid::HidListEntry> expected = {
        HidDeviceInfo{"AJAZZ AKP03E", "SIM0001", 0x0300, 0x1002, 0xFFA0, 0x0001, "a", layer},
        // hidapi's empty text is a present, empty serial number.
        HidDeviceInfo{"Gerät", "", 0x0300, 0x1002, 0xFFA0, 0x0001, "b", layer},
        HidDeviceInfo{"AJAZZ AKP03E", std::nullopt, 0x0300, 0x1002, 0x0001, 0x0006, "c", layer},
    };
    EXPECT_EQ(*listing, expected);
}

TEST_F(HidapiLayerTest, ADeviceIsFoundAgainByItsPathUntilItIsUnplugged) {
    const std::string path = add();
    add();
    auto found = layer->lookup(listed(path));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().identity, path);

    const HidDeviceInfo info = listed(path);
    stand_in::unplug(path);
    found = layer->lookup(info);
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->empty());
    auto opened = layer->open(info);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "hid_open_path: device not found");
}

TEST_F(HidapiLayerTest, AFailedStartOfHidapiFailsEveryCallWithItsText) {
    const HidDeviceInfo info = listed(add());
    stand_in::fail_init();
    auto listing = layer->list_devices();
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error().message, "Failed to get devices");
    auto found = layer->lookup(info);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message, "hid_init: failed");
    auto opened = layer->open(info);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "hid_init: failed");
}

TEST_F(HidapiLayerTest, AControllerWithAnEmptySerialNumberConnects) {
    stand_in::Device empty;
    empty.serial = L"";
    stand_in::Device none;
    none.serial.reset();
    const std::string with_empty = add(empty);
    const std::string without = add(none);

    auto device = device::Device::from_hid_device(listed(with_empty), 2, 9, 3);
    ASSERT_TRUE(device.ok()) << device.error().display();
    EXPECT_EQ(device->serial_number, "");
    EXPECT_EQ(device->firmware_version, "\x01"
                                        "FW 1");

    auto refused = device::Device::from_hid_device(listed(without), 2, 9, 3);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), SorvalixError(SorvalixError::Kind::InvalidDeviceError));
}

// --- Calls on an open device ----------------------------------------------

TEST_F(HidapiLayerTest, ReportsAreKeptInOrderAndCutToTheBuffer) {
    const std::string path = add();
    auto connection = open(path);
    stand_in::push_input(path, report(1, 2000));
    stand_in::push_input(path, report(2, 3));

    std::array<uint8_t, 4> small{};
    auto n = connection->read_report(small, kPatience);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 4u);
    EXPECT_EQ(small, (std::array<uint8_t, 4>{0, 1, 1, 1}));
    std::vector<uint8_t> big(4096);
    n = connection->read_report(big, kPatience);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(big[1], 2);
    // Nothing more came.
    n = connection->read_report(big, 0ms);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);

    std::array<uint8_t, 20> feature{0x01};
    n = connection->get_feature_report(feature);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(feature[1], 'F');
}

TEST_F(HidapiLayerTest, CallsOnOneDeviceNeverRunAtOnce) {
    const std::string path = add();
    auto connection = open(path);
    constexpr int kRounds = 30;
    constexpr int kWrites = 300;

    // One thread writes and reads feature reports as fast as it can ...
    std::thread writer([&] {
        for (int i = 0; i < kWrites; ++i) {
            EXPECT_TRUE(connection->write_report(report(uint8_t(i))).ok());
            if (i % 50 == 0) {
                std::array<uint8_t, 20> feature{0x01};
                EXPECT_TRUE(connection->get_feature_report(feature).ok());
            }
        }
    });
    // ... while this one writes right after a report came in, when the I/O
    // thread has just begun its next read.
    for (int i = 0; i < kRounds; ++i) {
        stand_in::push_input(path, report(uint8_t(i)));
        std::array<uint8_t, 8> buffer{};
        auto n = connection->read_report(buffer, kPatience);
        ASSERT_TRUE(n.ok());
        ASSERT_EQ(*n, 8u);
        EXPECT_EQ(buffer[1], uint8_t(i));
        EXPECT_TRUE(connection->write_report(report(uint8_t(i), 16)).ok());
    }
    writer.join();

    auto writes = stand_in::writes(path);
    ASSERT_EQ(writes.size(), size_t(kWrites + kRounds));
    std::erase_if(writes, [](const auto& w) { return w.size() == 16; });
    ASSERT_EQ(writes.size(), size_t(kWrites));
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(writes[i], report(uint8_t(i)));
    EXPECT_EQ(stand_in::overlapping_calls(), 0u);
}

TEST_F(HidapiLayerTest, WritesAndFeatureReportsGoOutWhileTheReaderWaits) {
    const std::string path = add();
    // The reader's read ends only with a report: a call that waited for it
    // would never end.
    stand_in::hold_reads();
    auto connection = open(path);
    stand_in::wait_for_waiting_read(path);

    auto calls = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            if (!connection->write_report(report(uint8_t(i))).ok()) return false;
        }
        std::array<uint8_t, 20> feature{0x01};
        return connection->get_feature_report(feature).ok();
    });
    EXPECT_TRUE(await(calls, "the writes"));
    EXPECT_EQ(stand_in::writes(path), (std::vector<std::vector<uint8_t>>{report(0), report(1), report(2)}));

    // The read that waited all along delivers the next report.
    stand_in::push_input(path, report(7));
    std::array<uint8_t, 8> buffer{};
    auto n = connection->read_report(buffer, kPatience);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(buffer[1], 7);
}

TEST_F(HidapiLayerTest, UnpluggingEndsAWaitingReadAtOnce) {
    const std::string path = add();
    stand_in::hold_reads();
    auto connection = open(path);
    std::promise<hid::HidResult<size_t>> read;
    auto result = read.get_future();
    std::thread waiting([&] {
        std::array<uint8_t, 8> buffer{};
        read.set_value(connection->read_report(buffer, std::nullopt));
    });
    stand_in::wait_for_waiting_read(path);

    stand_in::unplug(path);
    const auto got = await(result, "the waiting read");
    waiting.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "hid_read_timeout: device disconnected");
    // The I/O thread has closed its handle; the output handle waits for close.
    EXPECT_TRUE(stand_in::wait_for_open_handles(1, kPatience));
    connection->close();
}

TEST_F(HidapiLayerTest, ANewConnectionGetsEveryReportWhileTheOldReaderStillWaits) {
    const std::string path = add();
    stand_in::hold_reads();
    auto old_connection = open(path);
    stand_in::wait_for_waiting_read(path);
    auto closing = std::async(std::launch::async, [&] { old_connection->close(); });
    await(closing, "closing");
    auto connection = open(path);

    for (uint8_t tag = 1; tag <= 3; ++tag) stand_in::push_input(path, report(tag));
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        std::array<uint8_t, 8> buffer{};
        auto n = connection->read_report(buffer, kPatience);
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(buffer[1], tag);
    }
    // The old reader's read ended with its own copy of the first report.
    EXPECT_TRUE(stand_in::wait_for_open_handles(2, kPatience));
}

TEST_F(HidapiLayerTest, PullingTheCableFailsWritesAndReadsWithTheDevicesTexts) {
    const std::string path = add();
    auto connection = open(path);
    stand_in::push_input(path, report(1));

    // A writer keeps writing while the cable is pulled: its failed writes and
    // the I/O thread's failed read each set the device's error text.
    std::thread writer([&] {
        while (connection->write_report(report(9)).ok()) {
        }
    });
    stand_in::unplug(path);
    writer.join();

    auto written = connection->write_report(report(3));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "hid_write: device disconnected");
    std::array<uint8_t, 20> feature{0x01};
    auto filled = connection->get_feature_report(feature);
    ASSERT_FALSE(filled.ok());
    EXPECT_EQ(filled.error().message, "hid_get_feature_report: device disconnected");
    // The report that came before the unplug is read first.
    std::array<uint8_t, 8> buffer{};
    auto n = connection->read_report(buffer, kPatience);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(buffer[1], 1);
    n = connection->read_report(buffer, kPatience);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message, "hid_read_timeout: device disconnected");
}

// --- Closing ---------------------------------------------------------------

TEST_F(HidapiLayerTest, ClosingEndsAWaitingReadAtOnceWhileTheReaderStillWaitsForTheDevice) {
    const std::string path = add();
    stand_in::hold_reads();
    auto connection = open(path);
    stand_in::wait_for_waiting_read(path);
    std::promise<hid::HidResult<size_t>> read;
    auto result = read.get_future();
    std::thread waiting([&] {
        std::array<uint8_t, 8> buffer{};
        read.set_value(connection->read_report(buffer, std::nullopt));
    });

    // The I/O thread's read goes on (nothing ends it here), and closing
    // waits for neither.
    auto closing = std::async(std::launch::async, [&] { connection->close(); });
    await(closing, "closing");
    const auto got = await(result, "the waiting read");
    waiting.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "Device closed");
    // The output handle is closed; the input handle stays with its read.
    EXPECT_EQ(stand_in::open_handles(), 1u);
    auto written = connection->write_report(report(1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "Device closed");
    std::array<uint8_t, 20> feature{0x01};
    EXPECT_FALSE(connection->get_feature_report(feature).ok());
    connection->close();  // twice does nothing

    // Once its read ends, the I/O thread closes the input handle.
    stand_in::release_reads();
    EXPECT_TRUE(stand_in::wait_for_open_handles(0, kPatience));
}

TEST_F(HidapiLayerTest, TheProductsReaderLetsGoOfTheDeviceAfterAClose) {
    // The layer as the program makes it, with its own read slice.
    const std::string path = add();
    layer = hid::hidapi_backend(exec_lock);
    auto connection = open(path);
    stand_in::wait_for_waiting_read(path);
    connection->close();
    EXPECT_TRUE(stand_in::wait_for_open_handles(0, kPatience));
}

TEST_F(HidapiLayerTest, DroppingTheDeviceAndItsReaderClosesItWhileAReadWaits) {
    const std::string path = add();
    auto opened = device::Device::from_hid_device(listed(path), 3, 9, 3);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    auto device = std::make_unique<device::Device>(std::move(opened).value());
    auto reader = device->get_reader(no_changes);

    // A thread reads on the owner's behalf without keeping the device open.
    std::promise<void> first;
    std::promise<SorvalixError> ended;
    auto first_read = first.get_future();
    auto end = ended.get_future();
    std::thread waiting([weak = std::weak_ptr(reader), &first, &ended] {
        for (bool started = false;; started = true) {
            auto changes = state::read_state_changes(weak);
            if (!changes.ok()) return ended.set_value(changes.error());
            if (!started) first.set_value();
        }
    });
    std::vector<uint8_t> ack(512, 0x00);
    ack[0] = 'A', ack[1] = 'C', ack[2] = 'K';
    stand_in::push_input(path, ack);
    await(first_read, "the first read");

    reader.reset();
    device.reset();
    // The output handle closes at once, the input handle after its read.
    EXPECT_LE(stand_in::open_handles(), 1u);
    const SorvalixError error = await(end, "the waiting read");
    waiting.join();
    EXPECT_EQ(error.kind(), SorvalixError::Kind::HidError);
}

TEST_F(HidapiLayerTest, AnIoThreadThatCannotStartLeavesTheDeviceClosed) {
    const std::string path = add();
    hid_device* output = hid_open_path(path.c_str());
    hid_device* input = hid_open_path(path.c_str());
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    const hid::detail::ThreadStart refuse = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
    };
    auto connection = hid::detail::start_hidapi_connection(output, input, refuse);
    ASSERT_FALSE(connection.ok());
    EXPECT_THAT(connection.error().message, ::testing::StartsWith("Failed to start the input reader: no thread"));
    EXPECT_EQ(stand_in::open_handles(), 0u);
}

TEST_F(HidapiLayerTest, ADeviceThatOpensOnlyOnceFailsWithItsTextAndStaysClosed) {
    stand_in::Device once;
    once.max_open_handles = 1;
    const std::string path = add(once);
    auto opened = layer->open(listed(path));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "Failed to open device for input: hid_open_path: device busy");
    EXPECT_EQ(stand_in::open_handles(), 0u);

    // Connecting reports it as the HID layer's error.
    auto device = device::Device::from_hid_device(listed(path), 2, 9, 3);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error(), SorvalixError::hid(HidLayerError{
                                  "Failed to open device for input: hid_open_path: device busy"}));
    EXPECT_EQ(stand_in::open_handles(), 0u);
}

// --- Started programs -------------------------------------------------------

TEST_F(HidapiLayerTest, NoProgramStartsWhileTheDeviceNodeIsNotYetCloseOnExec) {
    const auto node = (test_folder() / "hidraw-stand-in").string();
    std::ofstream(node) << "x";
    const HidDeviceInfo info = listed(add({.path = node, .open_node = true}));

    stand_in::hold_opens();
    std::promise<hid::HidResult<std::shared_ptr<HidConnection>>> opening;
    auto result = opening.get_future();
    std::thread opener([&] { opening.set_value(layer->open(info)); });
    stand_in::wait_for_held_open();

    // hidapi has opened the node without close-on-exec: no program may start.
    const std::vector<int> first = stand_in::node_descriptors();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(::fcntl(first[0], F_GETFD) & FD_CLOEXEC);
    const bool could_start = exec_lock.try_lock_shared();
    if (could_start) exec_lock.unlock_shared();
    EXPECT_FALSE(could_start);

    stand_in::release_opens();
    auto connection = await(result, "opening");
    opener.join();
    ASSERT_TRUE(connection.ok()) << connection.error().display();
    // Both handles' descriptors are marked.
    const std::vector<int> both = stand_in::node_descriptors();
    ASSERT_EQ(both.size(), 2u);
    for (const int fd : both) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    ASSERT_TRUE(exec_lock.try_lock_shared());
    exec_lock.unlock_shared();
}

}  // namespace
