/*
    How late the calling thread's timed waits may end. The emulator's clock asks for the finest
    grain, so that an answer due after a millisecond is not sent 50 µs later for the kernel's
    convenience.
*/
#pragma once

namespace TimerSlack
{
    /** Asks for the finest timer slack for the calling thread; false when the system has no such
        setting or refused it. */
    bool useFinestForThisThread();
}
