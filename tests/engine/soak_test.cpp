// A hundred unplugs and replugs: each time the controller is found again by
// the next search and drawn completely, and nothing stays behind.
#include "engine_fixture.hpp"
#include "process_resources.hpp"

namespace vestrel::engine {
namespace {

using namespace testing;
using std::chrono::seconds;

using test::open_descriptors;
using test::running_threads;

TEST(Soak, AHundredUnplugsAndReplugs) {
    EngineHarness h;
    const std::string id = h.plug();
    h.start();
    ASSERT_TRUE(h.task->connected());
    h.new_wire();
    const size_t descriptors = open_descriptors();
    const auto threads = running_threads();

    for (int i = 0; i < 100; ++i) {
        h.await_input([&] { h.sim->unplug(id); });
        h.settle();
        ASSERT_FALSE(h.task->connected()) << "cycle " << i;
        h.sim->replug(id);
        h.advance(seconds(1));
        ASSERT_TRUE(h.task->connected()) << "cycle " << i;
        ASSERT_EQ(count_images(h.new_wire()), 6u) << "cycle " << i;
    }

    EXPECT_EQ(h.sim->open_connections(), 1u);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(running_threads(), threads);
    h.command(command::Quit{});
    EXPECT_EQ(h.sim->open_connections(), 0u);
}

}  // namespace
}  // namespace vestrel::engine
