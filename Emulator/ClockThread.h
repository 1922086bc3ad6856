/*
    What the emulator's clock thread asks of the system: the finest grain for its timed waits, so
    that an answer due after a millisecond is not sent 50 µs later for the kernel's convenience,
    and a name, so that the benchmark's CPU figures can tell it from the host's threads.
*/
#pragma once

namespace ClockThread
{
    /** Asks for the finest timer slack for the calling thread; false when the system has no such
        setting or refused it. */
    bool useFinestTimerSlack();

    /** Names the calling thread (at most 15 characters are kept). */
    void setName (const char* name);
}
