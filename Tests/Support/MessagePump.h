/*
    Runs the toolkit's message loop from a test, which stands in for the message thread: until a
    condition holds (with a deadline, so a test that waits for something that never comes fails
    instead of hanging), or for a while (to let events that must NOT come have their chance).
*/
#pragma once

#include <functional>

namespace testkit
{
    /** Generous enough for a loaded two-core machine under a sanitizer. */
    constexpr int defaultWaitMs = 20000;

    /** Runs the message loop until condition holds or timeoutMs passes; the condition's last
        value. The condition is looked at between turns of the loop, on the calling thread. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = defaultWaitMs);

    /** Runs the message loop for milliseconds. */
    void pumpFor (int milliseconds);
}
