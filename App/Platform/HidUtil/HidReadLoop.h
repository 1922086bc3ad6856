/*
    The loop of a device's reader thread: reads input reports and hands them on until it is told
    to stop. A read that fails is tried again, ever more slowly, however often it fails: a signal
    that interrupts the wait, or a hiccup of the driver, must not leave a held device deaf for the
    rest of an update. Only the stop, which comes when the device is removed or closed, ends it.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

class HidReadLoop
{
public:
    struct Calls
    {
        /** One read into buffer, waiting up to timeoutMs: the report's length, 0 when none came
            in time, negative when the read failed. */
        std::function<int (unsigned char* buffer, size_t size, int timeoutMs)> read;
        /** Why the last read failed, in a few words for the trace. */
        std::function<juce::String()> describeError;
        /** One report read; called on the reader thread. */
        std::function<void (const unsigned char* data, size_t length)> deliver;
        /** One line of diagnostics. */
        std::function<void (const juce::String& text)> trace;
        /** Waits this long before the next read; empty: sleeps, waking early for the stop. */
        std::function<void (int milliseconds)> pause;
    };

    /** Reads until stop is set; name says which device in the trace. */
    static void run (const Calls& calls, const std::atomic<bool>& stop, const juce::String& name);

    //==============================================================================
    /** How long one read waits, and so how long the loop takes to notice the stop. */
    static constexpr int readTimeoutMs = 100;
    /** Larger than any report, so that an oversized one shows its real length. */
    static constexpr size_t bufferSize = 1024;

    /** The pause before trying again after the n-th failed read in a row (n from 1): short for
        the first few, so that an interrupted read costs nothing, then capped, so that a device
        whose reads keep failing until its removal is noticed costs next to nothing. */
    static int retryDelayMs (int failuresInARow) noexcept;
    static constexpr int maxRetryDelayMs = 200;

    /** A run of failures is traced at its first failure and then once every this many. */
    static constexpr int failuresPerTraceLine = 50;
};
