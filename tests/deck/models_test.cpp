// The model table, the match list and the search.
#include "deck_fixture.hpp"

namespace vestrel::deck {
namespace {

TEST(Models, TheTableHoldsTheTenControllersInOrder) {
    struct Row {
        const char* name;
        unsigned version;
        uint16_t vid, pid;
    };
    // Names are not unique: "Mirabox N3" stands in four rows with two protocol versions. A row is
    // identified by vendor and product id together.
    const Row expected[] = {
        {"AJAZZ AKP03", 2, 0x0300, 0x1001},           {"AJAZZ AKP03E", 2, 0x0300, 0x1002},
        {"AJAZZ AKP03R", 2, 0x0300, 0x1003},          {"AJAZZ AKP03E (Rev. 2)", 3, 0x0300, 0x3002},
        {"AJAZZ AKP03R (Rev. 2)", 3, 0x0300, 0x3003}, {"Mirabox N3", 2, 0x6602, 0x1000},
        {"Mirabox N3", 2, 0x6602, 0x1002},            {"Mirabox N3", 3, 0x6603, 0x1002},
        {"Mirabox N3", 3, 0x6603, 0x1003},            {"Mars Gaming MSD-TWO", 2, 0x0B00, 0x1001},
    };
    const auto table = supported_devices();
    ASSERT_EQ(table.size(), std::size(expected));
    // The match list runs parallel to the table, entry i for row i, which the loop relies on when
    // it compares both by one index.
    const auto matches = hid_match_list();
    ASSERT_EQ(matches.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].name) << i;
        EXPECT_EQ(table[i].protocol_version, expected[i].version) << i;
        EXPECT_EQ(table[i].vendor_id, expected[i].vid) << i;
        EXPECT_EQ(table[i].product_id, expected[i].pid) << i;
        EXPECT_EQ(matches[i], (sorvalix::device::HidMatch{0xFFA0, 0x0001, expected[i].vid, expected[i].pid})) << i;
        // Compares addresses: the search must return the table's own row, not a copy, and each id
        // pair must lead to its own row, with no earlier one in the way.
        EXPECT_EQ(find_model(expected[i].vid, expected[i].pid), &table[i]);
    }
    // Known vendor, and a product id just past 0x1003: near misses give null.
    EXPECT_EQ(find_model(0x0300, 0x1004), nullptr);
}

TEST(Matching, AllFourValuesMustEqual) {
    // Holds just two entries, so product 0x1003 below is foreign here although the real table
    // knows it.
    const sorvalix::device::HidMatch list[] = {{0xFFA0, 1, 0x0300, 0x1002}, {0xFFA0, 1, 0x0300, 0x3002}};
    sorvalix::hid::HidDeviceInfo d;
    d.usage_page = 0xFFA0, d.usage = 1, d.vendor_id = 0x0300, d.product_id = 0x3002;
    EXPECT_TRUE(sorvalix::device::check_device(d, list).has_value());
    // Each function spoils one value of a fresh copy, so a check that skipped that value would
    // still match and fail the test. The plus signs turn the lambdas into plain function pointers,
    // which gives the list one element type.
    for (auto change : {+[](sorvalix::hid::HidDeviceInfo& x) { x.usage_page = 0x0001; },
                        +[](sorvalix::hid::HidDeviceInfo& x) { x.usage = 6; },
                        +[](sorvalix::hid::HidDeviceInfo& x) { x.vendor_id = 0x0301; },
                        +[](sorvalix::hid::HidDeviceInfo& x) { x.product_id = 0x1003; }}) {
        auto other = d;
        change(other);
        EXPECT_FALSE(sorvalix::device::check_device(other, list).has_value());
    }
    // An empty list matches nothing; it does not mean "accept any device".
    EXPECT_FALSE(sorvalix::device::check_device(d, {}).has_value());
}

TEST(Matching, ErrorEntriesAreSkippedAndEqualDescriptionsCountOnce) {
    const auto list = hid_match_list();
    sorvalix::hid::HidDeviceInfo d;
    d.usage_page = 0xFFA0, d.usage = 1, d.vendor_id = 0x0300, d.product_id = 0x1002, d.identity = "a";
    auto other = d;
    other.identity = "b";
    std::vector<sorvalix::hid::HidListEntry> entries = {sorvalix::HidLayerError{"kaputt"}, d, d, other};
    // Four entries give two devices: the error entry is passed over, the repeated d counts once,
    // and other stays because its identity differs though all ids are equal.
    const auto set = sorvalix::device::collect_matching_devices(entries, list);
    ASSERT_EQ(set.size(), 2u);
}

using SearchTest = DeckTest;

// An empty optional in a successful result lets callers tell "not plugged in" from a listing that
// failed.
TEST_F(SearchTest, NothingAttachedIsNothingFoundNotAnError) {
    auto r = find_supported_device(sim);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
}

TEST_F(SearchTest, OnlyTheVendorInterfaceOfATableModelCounts) {
    sim->add(sim::other_interface());
    sim->add(sim::foreign_device());
    // A single entry that cannot be described must not fail the search, in contrast to a listing
    // that fails as a whole.
    sim->add_error_entry("nicht beschreibbar");
    auto none = find_supported_device(sim);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    const std::string wanted = sim->add(sim::akp03e());
    // Error entries now stand on both sides of the wanted device, and neither may hide it.
    sim->add_error_entry("noch eins");
    auto found = find_supported_device(sim);
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->device.identity, wanted);
    EXPECT_EQ((*found)->model->name, "AJAZZ AKP03E");
    EXPECT_EQ((*found)->model->protocol_version, 2u);
    EXPECT_EQ((*found)->device.serial_number, "SIM0001");
}

TEST_F(SearchTest, TheRowFollowsTheIds) {
    struct Row {
        uint16_t vid, pid;
        const char* name;
        unsigned version;
    };
    // Product 0x1002 appears under three vendors and leads to three different rows, so a search by
    // product id alone would pick the wrong protocol version.
    for (const Row& r : {Row{0x0300, 0x1002, "AJAZZ AKP03E", 2}, Row{0x0300, 0x3002, "AJAZZ AKP03E (Rev. 2)", 3},
                         Row{0x6602, 0x1002, "Mirabox N3", 2}, Row{0x6603, 0x1002, "Mirabox N3", 3},
                         Row{0x0B00, 0x1001, "Mars Gaming MSD-TWO", 2}}) {
        // A fresh backend for each row: in a shared one the controllers of earlier rows would
        // still be attached and could be found instead.
        auto backend = sim::SimBackend::create();
        sim::SimDevice d;
        d.vendor_id = r.vid, d.product_id = r.pid;
        backend->add(d);
        auto found = find_supported_device(backend);
        ASSERT_TRUE(found.ok() && found->has_value());
        EXPECT_EQ((*found)->model->name, r.name);
        EXPECT_EQ((*found)->model->protocol_version, r.version);
    }
}

TEST_F(SearchTest, EitherOfTwoControllersMayBeFound) {
    const std::string a = sim->add(sim::akp03e());
    const std::string b = sim->add(sim::akp03e_rev2());
    auto found = find_supported_device(sim);
    ASSERT_TRUE(found.ok() && found->has_value());
    const std::string got = (*found)->device.identity;
    // Which of the two is taken is left open, so callers must not count on the order of attaching.
    EXPECT_TRUE(got == a || got == b);
}

TEST_F(SearchTest, AFailedListingIsTheUsbErrorText) {
    sim->add(sim::akp03e());
    // The controller is still attached, so the result shows that a failed listing is reported as
    // an error and not as "nothing found".
    sim->fail_listing();
    auto r = find_supported_device(sim);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fmt::format("{:#}", r.error()),
              R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "Failed to get devices" }))");
    EXPECT_EQ(r.error().chain.size(), 1u);
}

}  // namespace
}  // namespace vestrel::deck
