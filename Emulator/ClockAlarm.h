/*
    What the emulator's clock thread sleeps on between its events. A thread that queues an event
    due before all the others sets the alarm for it, under the model's lock, and goes on. With the
    system's timer the sleeping clock is not woken then, only when the time comes: a request
    costs the host's writing thread a timer setting instead of waking another thread, and the
    clock one wake-up an answer instead of two. Without one (Windows, or none given) the alarm is
    a condition variable that each setting wakes.
*/
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class ClockAlarm
{
public:
    using Clock = std::chrono::steady_clock;

    /** systemTimer false: the condition variable even where the system has a timer (tests). */
    explicit ClockAlarm (bool systemTimer = true);
    ~ClockAlarm();

    /** Sets the alarm for when (it rings at once if that has passed), in place of any time set
        before. With the sleeper's lock held. */
    void setFor (Clock::time_point when);

    /** The time set and not yet rung; Clock::time_point::max() for none. With the lock held. */
    Clock::time_point getTime() const { return m_time; }

    /** Releases lock, sleeps until the alarm rings, takes lock again. Returns the time it rang
        for, or nothing when the sleep ended otherwise (the caller looks again either way). */
    std::optional<Clock::time_point> wait (std::unique_lock<std::mutex>& lock);

    /** Whether the system's timer is used (false: the condition variable). */
    bool usesSystemTimer() const { return m_timer >= 0; }

private:
    const int m_timer;
    std::condition_variable m_wake;
    Clock::time_point m_time = Clock::time_point::max();

    ClockAlarm (const ClockAlarm&) = delete;
    ClockAlarm& operator= (const ClockAlarm&) = delete;
};
