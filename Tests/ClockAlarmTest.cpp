// The emulator clock's alarm, with the system's timer and with the condition variable: it rings
// for the time last set and never before it, at once for a time gone by, and a sleep it ends
// otherwise is said to be no ring. A ring missed or early would send an answer late or early.
#include "ClockAlarm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    using Clock = ClockAlarm::Clock;
    using std::chrono::milliseconds;

    struct Case
    {
        const char* name;
        int firstMs;     // set before the sleeper starts
        int secondMs;    // then set again while it sleeps (0: not set again)
        int ringsMs;     // the time it must ring for
    };

    class ClockAlarmRings : public ::testing::TestWithParam<std::tuple<bool, Case>> {};

    TEST_P (ClockAlarmRings, ForTheTimeLastSetAndNeverBefore)
    {
        const bool systemTimer = std::get<0> (GetParam());
        const auto c = std::get<1> (GetParam());
        ClockAlarm alarm (systemTimer);
        if (systemTimer && ! alarm.usesSystemTimer())
            GTEST_SKIP() << "the system gave no timer here";

        std::mutex lock;
        const auto start = Clock::now();
        Clock::time_point rangFor {}, wokeAt {};
        std::atomic<bool> asleep { false };
        {
            std::unique_lock<std::mutex> sl (lock);
            alarm.setFor (start + milliseconds (c.firstMs));
        }
        std::thread sleeper ([&]
        {
            std::unique_lock<std::mutex> sl (lock);
            asleep = true;
            for (;;)
            {
                if (auto rang = alarm.wait (sl))
                {
                    rangFor = *rang;
                    wokeAt = Clock::now();
                    return;
                }
            }
        });
        if (c.secondMs != 0)
        {
            while (! asleep)
                std::this_thread::yield();
            std::this_thread::sleep_for (milliseconds (20));
            std::unique_lock<std::mutex> sl (lock);
            alarm.setFor (start + milliseconds (c.secondMs));
        }
        sleeper.join();

        EXPECT_EQ (rangFor, start + milliseconds (c.ringsMs));
        EXPECT_GE (wokeAt, rangFor) << "rang before its time";
        std::unique_lock<std::mutex> sl (lock);
        EXPECT_EQ (alarm.getTime(), Clock::time_point::max()) << "a ring that was taken is still set";
    }

    const Case cases[] = {
        { "in_a_while", 150, 0, 150 },
        { "gone_by", -50, 0, -50 },
        { "sooner_while_asleep", 5000, 200, 200 },
        { "later_while_asleep", 100, 400, 400 },
        { "at_once_while_asleep", 5000, -1, -1 },
    };

    INSTANTIATE_TEST_SUITE_P (BothKinds, ClockAlarmRings,
                              ::testing::Combine (::testing::Bool(), ::testing::ValuesIn (cases)),
                              [] (const auto& info)
                              {
                                  return std::string (std::get<0> (info.param) ? "timer_" : "condition_")
                                         + std::get<1> (info.param).name;
                              });
}
