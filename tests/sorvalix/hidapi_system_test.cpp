// The hidapi layer on this machine's own hidapi: listing works without any
// supported device attached.
#include <sorvalix/hidapi.hpp>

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

}  // namespace
