/*
 * Checks that an Error keeps its contexts in order, the newest outermost, and that Result and
 * Status hand it on unchanged.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return fail(fmt::format("{} ist nicht positiv", v));
    return v;
}

Result<int> doubled(int v) {
    // On an error VTRY returns it from doubled at once, so the multiplication sees only positive
    // values.
    VTRY(int x, parse_positive(v));
    return x * 2;
}

TEST(Error, ChainIsShownOuterFirst) {
    Error e = Error::msg("kein Zugriff").context("Datei x lässt sich nicht lesen").context("Fehler beim Start");
    EXPECT_EQ(fmt::format("{}", e), "Fehler beim Start");
    // The plain form shows the outermost message alone; # adds the causes behind it.
    EXPECT_EQ(fmt::format("{:#}", e), "Fehler beim Start: Datei x lässt sich nicht lesen: kein Zugriff");
    EXPECT_EQ(e.root_cause(), "kein Zugriff");
}

TEST(Error, ResultPropagates) {
    EXPECT_EQ(*doubled(4), 8);
    auto r = doubled(-1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "-1 ist nicht positiv");
    auto c = doubled(0).context("außen");
    EXPECT_EQ(c.error().full(), "außen: 0 ist nicht positiv");
    Status ok;
    EXPECT_TRUE(ok.ok());
    Status bad = fail("nein");
    EXPECT_EQ(std::move(bad).context("x").error().full(), "x: nein");
}

}  // namespace
}  // namespace vestrel
