// kvx-update's clock: ticks on the message loop that never crowd out the loop's other events.
#include "LoopTicker.h"
#include "MessagePump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace
{
    /** A pipe whose read end the message loop watches, as it watches the device monitor. */
    struct WatchedPipe
    {
        int fds[2] { -1, -1 };
        int callbacks = 0;   // message thread

        WatchedPipe()
        {
            if (::pipe (fds) != 0)
                return;
            juce::LinuxEventLoop::registerFdCallback (fds[0], [this] (int fd)
            {
                char byte;
                if (::read (fd, &byte, 1) == 1)
                    ++callbacks;
            });
        }
        ~WatchedPipe()
        {
            if (fds[0] < 0)
                return;
            juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
            ::close (fds[0]);
            ::close (fds[1]);
        }
        bool isValid() const { return fds[0] >= 0; }
        void poke() const { [[maybe_unused]] const auto n = ::write (fds[1], "x", 1); }
    };
}

// In the guest of the VM test a tick took 70 ms against an interval of 20; had the next tick been
// queued while one ran, the loop would never have got back to the device monitor's descriptor.
TEST (LoopTicker, ATickSlowerThanItsIntervalLeavesTheLoopItsOtherEvents)
{
    WatchedPipe pipe;
    ASSERT_TRUE (pipe.isValid());

    constexpr int giveUpAfterTicks = 40;
    int ticks = 0, pokedAtTick = -1, seenAtTick = -1;
    LoopTicker* self = nullptr;
    LoopTicker ticker ([&]
    {
        ++ticks;
        if (pipe.callbacks > 0 && seenAtTick < 0)
            seenAtTick = ticks;
        if (ticks == 3)
        {
            pipe.poke();
            pokedAtTick = ticks;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (25));   // five intervals
        if (ticks >= giveUpAfterTicks || seenAtTick > 0)
            self->setInterval (0);
    });
    self = &ticker;
    ASSERT_TRUE (ticker.start());
    ticker.setInterval (5);

    EXPECT_TRUE (testkit::pumpUntil ([&] { return seenAtTick > 0 || ticks >= giveUpAfterTicks; }));
    ASSERT_EQ (pokedAtTick, 3);
    EXPECT_GT (seenAtTick, 0) << "the watched descriptor was never served in " << ticks << " ticks";
    EXPECT_LE (seenAtTick, pokedAtTick + 3) << "the watched descriptor waited " << (seenAtTick - pokedAtTick) << " ticks";
}

TEST (LoopTicker, TicksAtItsIntervalPausesAtZeroAndTakesANewInterval)
{
    std::atomic<int> ticks { 0 };
    LoopTicker ticker ([&] { ++ticks; });
    ASSERT_TRUE (ticker.start());

    testkit::pumpFor (150);
    EXPECT_EQ (ticks.load(), 0) << "ticks before any interval was set";

    ticker.setInterval (10);
    EXPECT_TRUE (testkit::pumpUntil ([&] { return ticks.load() >= 5; }));

    ticker.setInterval (0);   // also a tick already on its way
    const int paused = ticks.load();
    testkit::pumpFor (300);
    EXPECT_EQ (ticks.load(), paused) << "ticks while paused";

    ticker.setInterval (10);
    EXPECT_TRUE (testkit::pumpUntil ([&] { return ticks.load() >= paused + 3; }));
}

// kvx-update ends its message loop and destroys the ticker with a tick perhaps still queued,
// which no loop will take any more.
TEST (LoopTicker, EndsWhileItsTickWaitsInALoopThatNoLongerRuns)
{
    auto ticks = std::make_shared<std::atomic<int>> (0);
    auto ticker = std::make_unique<LoopTicker> ([ticks] { ++*ticks; });
    ASSERT_TRUE (ticker->start());
    ticker->setInterval (1);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));   // the loop is not run meanwhile

    // Ended on a thread of its own, so that a ticker that never ends fails the test instead of
    // hanging it (the stuck thread then keeps what it holds).
    std::promise<void> endedPromise;
    auto ended = endedPromise.get_future();
    std::thread ([t = std::move (ticker), p = std::move (endedPromise)]() mutable
    {
        t.reset();
        p.set_value();
    }).detach();
    ASSERT_EQ (ended.wait_for (std::chrono::milliseconds (testkit::defaultWaitMs)), std::future_status::ready)
        << "the ticker did not end";
    testkit::pumpFor (50);   // its queued tick, if any, goes nowhere
    EXPECT_EQ (ticks->load(), 0);
}
