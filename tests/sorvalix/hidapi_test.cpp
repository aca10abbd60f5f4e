// The parts of the hidapi layer that run without a device: text conversion
// and marking a device's descriptors close-on-exec.
#include <sorvalix/hidapi.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(HidapiLayer, WideTextsBecomeUtf8) {
    EXPECT_EQ(sorvalix::hid::utf8_from_wide(nullptr), "");
    EXPECT_EQ(sorvalix::hid::utf8_from_wide(L""), "");
    EXPECT_EQ(sorvalix::hid::utf8_from_wide(L"AKP03E"), "AKP03E");
    EXPECT_EQ(sorvalix::hid::utf8_from_wide(L"Gerät €😀"), "Gerät €😀");
    const wchar_t bad[] = {L'a', wchar_t(0xD800), wchar_t(0x110000), L'b', 0};
    EXPECT_EQ(sorvalix::hid::utf8_from_wide(bad), "a\uFFFD\uFFFDb");
}

TEST(HidapiLayer, DescriptorsOfTheDeviceBecomeCloseOnExec) {
    namespace fs = std::filesystem;
    const char* out = std::getenv("VESTREL_TEST_OUT");
    const fs::path dir = fs::path(out ? out : fs::temp_directory_path().string()) / "hidapi";
    fs::create_directories(dir);
    const fs::path node = dir / "hidraw-stand-in";
    const fs::path other = dir / "other";
    std::ofstream(node) << "x";
    std::ofstream(other) << "y";

    // Opened the way an older hidapi would: without O_CLOEXEC.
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

    EXPECT_EQ(sorvalix::hid::mark_close_on_exec(link.string()), 2);
    EXPECT_TRUE(::fcntl(a, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(b, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(c, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(sorvalix::hid::mark_close_on_exec((dir / "missing").string()), 0);
    ::close(a);
    ::close(b);
    ::close(c);
}

TEST(HidapiLayer, ListingWithoutSupportedDevicesIsNoError) {
    // Lists only; nothing is opened.
    const auto backend = sorvalix::hid::hidapi_backend();
    auto listing = backend->list_devices();
    ASSERT_TRUE(listing.ok()) << listing.error().display();
    for (const auto& entry : *listing) {
        const auto* info = std::get_if<sorvalix::hid::HidDeviceInfo>(&entry);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(info->identity.empty());
        EXPECT_EQ(info->backend, backend);
        // hidapi's empty serial number counts as none.
        if (info->serial_number) {
            EXPECT_FALSE(info->serial_number->empty());
        }
    }
}

}  // namespace
