// The hidapi layer on this machine's own hidapi: listing works without any
// supported device attached, and opening a device that is not there fails
// with hidapi's own text.
#include <sorvalix/hidapi.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <shared_mutex>

namespace {

TEST(HidapiSystem, ListingWithoutSupportedDevicesIsNoError) {
    // Lists only; nothing is opened.
    std::shared_mutex exec_lock;
    const auto backend = sorvalix::hid::hidapi_backend(exec_lock);
    auto listing = backend->list_devices();
    ASSERT_TRUE(listing.ok()) << listing.error().display();
    for (const auto& entry : *listing) {
        const auto* info = std::get_if<sorvalix::hid::HidDeviceInfo>(&entry);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(info->identity.empty());
        EXPECT_EQ(info->backend, backend);
    }
}

TEST(HidapiSystem, OpeningADeviceThatIsNotThereFailsWithHidapisText) {
    std::shared_mutex exec_lock;
    const auto backend = sorvalix::hid::hidapi_backend(exec_lock);
    sorvalix::hid::HidDeviceInfo missing;
    missing.identity = "/dev/hidraw-vestrel-missing";
    missing.backend = backend;
    auto opened = backend->open(missing);
    ASSERT_FALSE(opened.ok());
    // hidapi's own text, not the layer's fallback.
#ifdef __linux__
    EXPECT_THAT(opened.error().message,
                ::testing::StartsWith("Failed to open a device with path '/dev/hidraw-vestrel-missing'"));
#else
    EXPECT_THAT(opened.error().message, ::testing::StartsWith("hid_open_path: "));
#endif
}

}  // namespace
