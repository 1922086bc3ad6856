/*
    What the emulator's clock thread asks of the system: the finest grain for its timed waits, so
    that an answer due after a millisecond is not sent 50 µs later for the kernel's convenience;
    a name, so that the benchmark's CPU figures can tell it from the host's threads; and a timer
    that another thread can set without waking the sleeping clock (see ClockAlarm).
*/
#pragma once

#include <chrono>

namespace ClockThread
{
    /** Asks for the finest timer slack for the calling thread; false when the system has no such
        setting or refused it. */
    bool useFinestTimerSlack();

    /** Names the calling thread (at most 15 characters are kept). */
    void setName (const char* name);

    /** A timer on std::chrono::steady_clock's time that a thread can sleep on while others set
        it: its handle, or -1 where the system has none or gave none (out of descriptors, say). */
    int openTimer();
    /** Sets the timer to ring at when, at once if that has passed, in place of the time set
        before; false when the system refused. Any thread. */
    bool setTimer (int timer, std::chrono::steady_clock::time_point when);
    /** Sleeps until the timer rings or the sleep is interrupted; true when it rang (the ring is
        taken: the next sleep waits for the next time set). */
    bool waitForTimer (int timer);
    void closeTimer (int timer);
}
