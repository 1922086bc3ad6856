/*
    What the process does when its connection to the display breaks (another client kills the
    connection, the display server ends). By default the toolkit ends the process; while an
    update runs that would leave the controller half written, so the owner may keep the process
    going without a display.
*/
#pragma once

#include <functional>

class DisplayLoss
{
public:
    /** Watches the toolkit's connection to the display (create it on the message thread once
        the toolkit has one) and every connection handed to cover(). When one breaks, onLost
        runs on the message thread, once; true keeps the process going without a display (the
        toolkit's connection is left alone from then on), false ends it as it always did, with
        exit status 1. One at a time. */
    explicit DisplayLoss (std::function<bool()> onLost);
    ~DisplayLoss();

    /** A connection of our own to the display (a void* to keep the system's types out of this
        header): losing it is the same loss. Harmless without a DisplayLoss. */
    static void cover (void* connection);

    /** True once the display was lost and the process went on without it. */
    static bool isLost() noexcept;

private:
    DisplayLoss (const DisplayLoss&) = delete;
    DisplayLoss& operator= (const DisplayLoss&) = delete;
};
