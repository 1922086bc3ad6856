/*
    A tick on the message loop every so many milliseconds, from a thread of kvx-update's own.
    The toolkit's timers run on a thread that the toolkit starts on demand and never reports
    failing to start; an update whose end is noticed from a tick must not wait for ticks that
    will never come, so this thread is started, and its start checked, before the update begins.
    One tick is on its way at most, and the next interval counts from the end of the last tick,
    so that a tick slower than its interval never crowds out the loop's other events.
*/
#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

class LoopTicker : private juce::Thread,
                   private juce::AsyncUpdater
{
public:
    /** onTick runs on the message thread, intervalMs after the end of the tick before. */
    explicit LoopTicker (std::function<void()> onTick);
    ~LoopTicker() override;

    /** Starts the ticking thread; false when the system gives no thread. */
    bool start();

    /** From now on a tick every intervalMs milliseconds; 0 pauses. Any thread. */
    void setInterval (int intervalMs);

private:
    void run() override;
    void handleAsyncUpdate() override;

    std::function<void()> m_onTick;
    std::atomic<int> m_intervalMs { 0 };
    juce::WaitableEvent m_changed;
    juce::WaitableEvent m_tickOver;   // the posted tick ran (or never will)

    JUCE_DECLARE_NON_COPYABLE (LoopTicker)
};
