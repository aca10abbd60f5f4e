/*
 * Checks how the window side parts from its engine: a Quit command goes out on one channel, then
 * the caller waits until the other delivers EngineEnded, closes, or quit_wait runs out. Link
 * leaves the engine's ends of both channels with the test, which plays the engine by answering,
 * staying silent or dropping an end. Other tests start real threads with start_engine_thread and
 * check what runs in them and whether they are joined. The count of unjoined threads spans the
 * tests of one process, so a thread left behind by one test can show in another.
 */
#include "gui/frame/engine_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace vestrel::gui {
namespace {

// As long as ended lives, the report channel stays open and silent, which looks like a stuck
// engine. A test that wants another ending must send on it or drop it.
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
    // The upper bound lies below the default of two seconds, so it also proves that the shortened
    // quit_wait was used.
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
        // The limit lets this thread finish even if Quit never comes, so the join below cannot
        // hang.
        auto cmd = a.commands.receive_for(std::chrono::seconds(5));
        if (cmd && std::holds_alternative<engine::command::Quit>(*cmd)) a.ended.send(EngineEnded{});
    });
    auto t0 = Clock::now();
    stop_engine_and_wait(*a.link);
    // Less than the default quit wait, so passing means the report ended the wait and not the
    // timeout.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
    engine.join();

    Link b;
    // Assigning an empty sender destroys the only real one, which closes the channel.
    b.ended = EndedSender();  // the engine thread has gone without a report
    t0 = Clock::now();
    stop_engine_and_wait(*b.link);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST(EngineLink, CommandsForAGoneEngineAreDropped) {
    Link l;
    l.commands.close();
    send_gui_command(*l.link, engine::command::Connect{});  // no crash, no message
    // The report channel is still open here, so the wait runs its full length; ten milliseconds
    // keep the test short.
    l.link->quit_wait = std::chrono::milliseconds(10);
    stop_engine_and_wait(*l.link);
}

TEST(EngineLink, QuitFromMenuStopsTheEngineAndEndsTheProcess) {
    Link l;
    l.link->quit_wait = std::chrono::milliseconds(10);
    std::vector<int> exits;
    // The exit is passed in as a function, so the test can record the status instead of ending its
    // own process.
    quit_from_menu(*l.link, [&](int s) { exits.push_back(s); });
    EXPECT_EQ(exits, (std::vector<int>{0}));
    EXPECT_TRUE(l.commands.try_receive());
}

TEST(EngineLinkDeathTest, EndProcessEndsAtOnceWithTheStatus) {
    // The statement runs in a child process. Its detached thread sleeps for an hour, so the child
    // ends promptly only if end_process does not wait for other threads.
    EXPECT_EXIT(
        {
            std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
            end_process(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(EngineLink, AnEngineThreadMayOwnMoveOnlyParts) {
    auto [tx, rx] = make_channel<int>();
    auto [done_tx, done_rx] = make_channel<int>();
    // A lambda that owns a unique_ptr cannot be copied, so this compiles only while
    // start_engine_thread takes its body by move.
    auto owned = std::make_unique<int>(7);
    ASSERT_TRUE(start_engine_thread("vestrel-engine",
                                    [rx = std::move(rx), owned = std::move(owned), done = done_tx]() mutable {
                                        auto v = rx.receive_for(std::chrono::seconds(5));
                                        // 35 received plus the owned 7 gives 42; -1 marks a
                                        // receive that timed out.
                                        done.send(v ? *v + *owned : -1);
                                    })
                    .ok());
    tx.send(35);
    auto result = done_rx.receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
}

TEST(EngineLink, EngineThreadsRunWithTheirName) {
    std::atomic<bool> ran{false};
    std::string name;
    std::mutex m;
    std::condition_variable cv;
    ASSERT_TRUE(start_engine_thread("vestrel-engine", [&] {
        char buf[32] = {};
#if defined(__linux__)
        // Linux allows thread names of 15 characters plus the terminator, and "vestrel-engine" has
        // 14, so it comes back uncut.
        pthread_getname_np(pthread_self(), buf, sizeof buf);
#endif
        std::lock_guard lock(m);
        name = buf;
        ran = true;
        cv.notify_all();
    }).ok());
    std::unique_lock lock(m);
    // The predicate is checked before sleeping, so a thread that notified earlier is not missed.
    // The lock is held again afterwards, which covers reading name below.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return ran.load(); });
    EXPECT_TRUE(ran);
#if defined(__linux__)
    EXPECT_EQ(name, "vestrel-engine");
#endif
}

// The window's end joins an engine thread that reported its end: what the
// thread still does after its report (its parts going, its own end) is over
// when the wait returns, so nothing of it runs on while the process ends.
TEST(EngineLink, AnEngineThreadThatReportedIsJoinedBeforeTheWaitReturns) {
    struct Case {
        const char* what;
        bool report;  // else the report's channel goes without one
    };
    for (const Case c : {Case{"with its report", true}, Case{"with the channel closed", false}}) {
        SCOPED_TRACE(c.what);
        Link l;
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Set when the thread's last part goes, after the body returned.
        struct LastPart {
            std::shared_ptr<std::atomic<bool>> done;
            ~LastPart() {
                if (done) {
                    // The delay keeps the thread alive well after its report, so a wait that
                    // returned without joining would find done still false.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    *done = true;
                }
            }
        };
        auto commands = std::make_shared<Receiver<engine::GuiCommand>>(std::move(l.commands));
        auto ended = std::make_shared<EndedSender>(std::move(l.ended));
        auto last = std::make_shared<LastPart>();
        last->done = done;
        ASSERT_TRUE(start_engine_thread("vestrel-engine", [commands, ended, last, report = c.report]() mutable {
                        (void)commands->receive_for(std::chrono::seconds(30));
                        if (report) ended->send(EngineEnded{});
                        // Without a report, this closing is the signal that the engine has gone.
                        // It comes before the slow last part, so the signal always precedes the
                        // thread's real end.
                        ended.reset();
                        last.reset();
                    }).ok());
        // The test gives up its shares before Quit is sent, so the thread holds the last ones. A
        // share of ended kept here would hold the channel open, and one of last would keep the
        // destructor from running in the thread.
        last.reset();
        ended.reset();
        commands.reset();
        stop_engine_and_wait(*l.link);
        EXPECT_TRUE(*done);
        EXPECT_EQ(engine_threads_not_joined(), 0u);
    }
}

// An engine thread that never reports is not waited for beyond the quit
// wait; it stays unjoined until it ends.
TEST(EngineLink, AnEngineThreadThatNeverReportsIsLeftRunning) {
    Link l;
    l.link->quit_wait = std::chrono::milliseconds(50);
    const size_t before = engine_threads_not_joined();  // threads of other tests, ended
    // The thread blocks on this channel instead of on Quit, so it ignores the request to stop
    // until the test releases it.
    auto [release_tx, release_rx] = make_channel<int>();
    auto ended = std::make_shared<EndedSender>(std::move(l.ended));
    ASSERT_TRUE(start_engine_thread("vestrel-engine", [release = std::move(release_rx), ended]() mutable {
                    (void)release.receive_for(std::chrono::seconds(30));
                }).ok());
    ended.reset();  // the thread alone holds the report's channel
    const auto t0 = Clock::now();
    stop_engine_and_wait(*l.link);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_EQ(engine_threads_not_joined(), before + 1);

    // Released, it ends: the next wait joins it.
    release_tx.send(1);
    // A different Link with an already closed report channel. Joining is not tied to the Link in
    // use when the thread was left behind.
    Link again;
    again.ended = EndedSender();
    stop_engine_and_wait(*again.link);
    EXPECT_EQ(engine_threads_not_joined(), 0u);
}

}  // namespace
}  // namespace vestrel::gui
