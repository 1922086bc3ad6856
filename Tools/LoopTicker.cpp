/*
    The ticker: a thread that sleeps its interval, asks the message loop for one call and waits
    until that call is over before it counts the next interval.
*/
#include "LoopTicker.h"

LoopTicker::LoopTicker (std::function<void()> onTick)
    // The thread only sleeps and posts: a small stack leaves room under a tight memory limit.
    : juce::Thread ("kvx-update ticker", 64 * 1024),
      m_onTick (std::move (onTick))
{
}

LoopTicker::~LoopTicker()
{
    signalThreadShouldExit();
    m_changed.signal();
    m_tickOver.signal();   // a tick the ended loop will never take
    stopThread (-1);
    cancelPendingUpdate();
}

bool LoopTicker::start()
{
    return startThread();
}

void LoopTicker::setInterval (int intervalMs)
{
    m_intervalMs = intervalMs;
    m_changed.signal();
}

void LoopTicker::run()
{
    while (! threadShouldExit())
    {
        const int interval = m_intervalMs;
        if (interval <= 0)
        {
            m_changed.wait (-1);
            continue;
        }
        if (m_changed.wait (interval))
            continue;   // a new interval counts from now

        // The toolkit's loop on Linux takes every queued message before it looks at its other
        // descriptors again (the device monitor, the signals' pipe). A tick that took longer
        // than the interval, with the next one already queued behind it, would keep that queue
        // from ever running empty; so the next interval starts only when this tick is over.
        triggerAsyncUpdate();
        m_tickOver.wait (-1);
    }
}

void LoopTicker::handleAsyncUpdate()
{
    if (m_onTick != nullptr && m_intervalMs > 0)
        m_onTick();
    m_tickOver.signal();
}
