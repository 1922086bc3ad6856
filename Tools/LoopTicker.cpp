/*
    The ticker: a thread that sleeps its interval and asks the message loop for one call.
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
        triggerAsyncUpdate();
    }
}

void LoopTicker::handleAsyncUpdate()
{
    if (m_onTick != nullptr && m_intervalMs > 0)
        m_onTick();
}
