/*
    The reader thread's loop: reads, hands on, and rides out failed reads until the stop.
*/
#include "HidReadLoop.h"

#include <chrono>
#include <thread>
#include <vector>

int HidReadLoop::retryDelayMs (int failuresInARow) noexcept
{
    if (failuresInARow <= 1)
        return 0;   // an interrupted wait: read again at once
    const int shift = juce::jmin (failuresInARow - 2, 16);
    return juce::jmin (1 << shift, maxRetryDelayMs);
}

void HidReadLoop::run (const Calls& calls, const std::atomic<bool>& stop, const juce::String& name)
{
    std::vector<unsigned char> buffer (bufferSize);
    int failuresInARow = 0;

    while (! stop.load())
    {
        const int n = calls.read (buffer.data(), buffer.size(), readTimeoutMs);
        if (n < 0)
        {
            ++failuresInARow;
            if (failuresInARow == 1 || failuresInARow % failuresPerTraceLine == 0)
                calls.trace ("reading " + name + " failed (" + calls.describeError() + "), "
                             + juce::String (failuresInARow) + " time(s) in a row; reading again");

            const int delay = retryDelayMs (failuresInARow);
            if (calls.pause)
                calls.pause (delay);
            else
                // In short slices, so that a close does not wait for the whole pause.
                for (int waited = 0; waited < delay && ! stop.load(); waited += 10)
                    std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin (10, delay - waited)));
            continue;
        }

        if (failuresInARow > 0)
        {
            calls.trace ("reading " + name + " works again after " + juce::String (failuresInARow) + " failed read(s)");
            failuresInARow = 0;
        }

        if (n > 0)
            calls.deliver (buffer.data(), (size_t) n);
    }
}
