#include "gui/frame/engine_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vestrel::gui {
namespace {

struct Link {
    std::shared_ptr<EngineLink> link = std::make_shared<EngineLink>();
    Receiver<engine::GuiCommand> commands;
    EndedSender ended;
    Link() {
        auto [ctx, crx] = make_channel<engine::GuiCommand>();
        auto [etx, erx] = make_channel<EngineEnded>();
        link->commands = std::move(ctx);
        link->engine_ended = std::move(erx);
        commands = std::move(crx);
        ended = std::move(etx);
    }
};

using Clock = std::chrono::steady_clock;

TEST(EngineLink, AnEngineThatNeverAnswersIsWaitedForOnlyTheQuitWait) {
    Link l;
    l.link->quit_wait = std::chrono::milliseconds(150);
    auto t0 = Clock::now();
    stop_engine_and_wait(*l.link);
    auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    auto cmd = l.commands.try_receive();
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(std::holds_alternative<engine::command::Quit>(*cmd));
}

TEST(EngineLink, TheRealQuitWaitIsTwoSeconds) {
    EXPECT_EQ(kQuitWait, std::chrono::milliseconds(2000));
    Link l;  // the default wait, with a stuck engine
    auto t0 = Clock::now();
    stop_engine_and_wait(*l.link);
    auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST(EngineLink, TheEndReportOrAClosedChannelEndsTheWaitAtOnce) {
    Link a;
    std::thread engine([&] {
        auto cmd = a.commands.receive_for(std::chrono::seconds(5));
        if (cmd && std::holds_alternative<engine::command::Quit>(*cmd)) a.ended.send(EngineEnded{});
    });
    auto t0 = Clock::now();
    stop_engine_and_wait(*a.link);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
    engine.join();

    Link b;
    b.ended = EndedSender();  // the engine thread has gone without a report
    t0 = Clock::now();
    stop_engine_and_wait(*b.link);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST(EngineLink, CommandsForAGoneEngineAreDropped) {
    Link l;
    l.commands.close();
    send_gui_command(*l.link, engine::command::Connect{});  // no crash, no message
    l.link->quit_wait = std::chrono::milliseconds(10);
    stop_engine_and_wait(*l.link);
}

TEST(EngineLink, QuitFromMenuStopsTheEngineAndEndsTheProcess) {
    Link l;
    l.link->quit_wait = std::chrono::milliseconds(10);
    std::vector<int> exits;
    quit_from_menu(*l.link, [&](int s) { exits.push_back(s); });
    EXPECT_EQ(exits, (std::vector<int>{0}));
    EXPECT_TRUE(l.commands.try_receive());
}

TEST(EngineLinkDeathTest, EndProcessEndsAtOnceWithTheStatus) {
    EXPECT_EXIT(
        {
            std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
            end_process(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(EngineLink, ADetachedThreadMayOwnMoveOnlyParts) {
    auto [tx, rx] = make_channel<int>();
    auto [done_tx, done_rx] = make_channel<int>();
    auto owned = std::make_unique<int>(7);
    ASSERT_TRUE(start_detached_thread("vestrel-engine",
                                      [rx = std::move(rx), owned = std::move(owned), done = done_tx]() mutable {
                                          auto v = rx.receive_for(std::chrono::seconds(5));
                                          done.send(v ? *v + *owned : -1);
                                      })
                    .ok());
    tx.send(35);
    auto result = done_rx.receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
}

TEST(EngineLink, DetachedThreadsRunWithTheirName) {
    std::atomic<bool> ran{false};
    std::string name;
    std::mutex m;
    std::condition_variable cv;
    ASSERT_TRUE(start_detached_thread("vestrel-engine", [&] {
        char buf[32] = {};
#if defined(__linux__)
        pthread_getname_np(pthread_self(), buf, sizeof buf);
#endif
        std::lock_guard lock(m);
        name = buf;
        ran = true;
        cv.notify_all();
    }).ok());
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return ran.load(); });
    EXPECT_TRUE(ran);
#if defined(__linux__)
    EXPECT_EQ(name, "vestrel-engine");
#endif
}

}  // namespace
}  // namespace vestrel::gui
