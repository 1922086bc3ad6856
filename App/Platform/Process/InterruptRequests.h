/*
    The user's requests to interrupt a command-line program (Ctrl-C), counted instead of ending
    the process, so that the program decides what an interrupt means at the moment it comes:
    an update in progress is not abandoned by a stray key press.
*/
#pragma once

namespace InterruptRequests
{
    /** Until install(), a Ctrl-C ends the process at once with this exit status, without
        running anything more of it: for the time before anything was sent to a controller. */
    void endProcessOnInterrupt (int exitCode);

    /** From now on each Ctrl-C (on Windows also Ctrl-Break) is counted and the process goes
        on. Call once, early, on the main thread. */
    void install();

    /** How many have come since install(); safe to call from any thread. */
    int count();
}
