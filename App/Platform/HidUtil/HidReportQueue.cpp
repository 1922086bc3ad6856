/*
    The reports' queue for the message thread: a ring of fixed slots, one hand-over message at a
    time, and a timer thread that hands a batch on when its time has come.
*/
#include "HidReportQueue.h"
#include "HidTrace.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <system_error>

std::shared_ptr<HidReportQueue> HidReportQueue::create (Deliver deliver)
{
    return std::shared_ptr<HidReportQueue> (new HidReportQueue (std::move (deliver)));
}

HidReportQueue::HidReportQueue (Deliver deliver)
    : m_deliver (std::move (deliver)),
      m_ring (64)
{
}

HidReportQueue::~HidReportQueue()
{
    shutDown();
}

void HidReportQueue::shutDown()
{
    std::thread timer;
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        m_stopping = true;
        m_count = 0;
        timer = std::move (m_timer);
    }
    m_timerWake.notify_all();
    if (timer.joinable())
        timer.join();
}

uint64_t HidReportQueue::getHandOverCount() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_handOvers;
}

uint64_t HidReportQueue::getTimerHandOverCount() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_timerHandOvers;
}

uint64_t HidReportQueue::getCollectedCount() const
{
    const std::lock_guard<std::mutex> sl (m_lock);
    return m_collected;
}

bool HidReportQueue::isCollectedLocked (Clock::time_point now) const
{
    return m_collecting && now - m_lastCollect < std::chrono::milliseconds (collectorSilenceMs);
}

//==============================================================================
void HidReportQueue::pushLocked (const Report& report)
{
    if (m_count == maxQueued)
    {
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
        ++m_dropped;
    }
    else if (m_count == m_ring.size())
    {
        // Grown in order, so that the ring starts at 0 again.
        std::vector<Report> bigger (std::min (m_ring.size() * 2, maxQueued));
        for (size_t i = 0; i < m_count; ++i)
            bigger[i] = m_ring[(m_head + i) % m_ring.size()];
        m_ring.swap (bigger);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = report;
    ++m_count;
}

void HidReportQueue::add (uint64_t opening, const unsigned char* data, size_t length, uint64_t sequence, bool batched)
{
    Report report;
    report.opening = opening;
    report.sequence = sequence;
    report.length = (uint32_t) std::min (length, slotSize);
    if (data != nullptr && report.length > 0)
        std::memcpy (report.data, data, report.length);

    bool wakeTimer = false;
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        if (m_stopping)
            return;
        pushLocked (report);

        if (m_handOverQueued)
            return;   // the hand-over on its way takes this one along

        if (! batched || ! startTimerLocked())
        {
            postLocked();
            return;
        }
        if (m_batchWaiting)
        {
            // While reports stream, the thread that adds them, awake for each anyway, hands a
            // batch on once it is due; the timer then only sees that the stream goes on.
            const auto now = Clock::now();
            if (now >= m_batchDue && ! isCollectedLocked (now))
                postLocked();
            return;
        }

        // Due a full interval after the last hand-over: a report after a quiet spell goes at
        // once, and while reports stream the next one after this time takes the batch on.
        const auto now = Clock::now();
        const auto due = m_lastHandOver + std::chrono::milliseconds (batchIntervalMs);
        if (due <= now && ! isCollectedLocked (now))
        {
            postLocked();
            return;
        }
        m_batchWaiting = true;
        m_batchDue = due;
        wakeTimer = m_timerWaitsForBatch;
    }
    if (wakeTimer)
        m_timerWake.notify_one();
}

bool HidReportQueue::startTimerLocked()
{
    if (m_timer.joinable())
        return true;
    if (m_timerFailed)
        return false;
    try
    {
        m_timer = std::thread ([this] { runTimer(); });
        return true;
    }
    catch (const std::system_error& e)
    {
        // A limit on threads or memory: every report is then handed on at once, as batching
        // only saves wake-ups; a batch must never wait for a thread that is not there.
        m_timerFailed = true;
        HidTrace::write ((juce::String ("no thread for batching input reports (") + e.what()
                          + "); each is handed on at once").toRawUTF8());
        return false;
    }
}

void HidReportQueue::handOnNow()
{
    const std::lock_guard<std::mutex> sl (m_lock);
    if (m_count > 0 && ! m_handOverQueued && ! m_stopping)
        postLocked();
}

void HidReportQueue::postLocked()
{
    m_batchWaiting = false;
    m_handOverQueued = true;
    m_lastHandOver = Clock::now();
    ++m_handOvers;
    std::weak_ptr<HidReportQueue> weak = weak_from_this();
    if (! juce::MessageManager::callAsync ([weak]
                                           {
                                               if (auto queue = weak.lock())
                                                   queue->drain (true);
                                           }))
        m_handOverQueued = false;   // no message loop: the next report tries again
}

void HidReportQueue::collectDue()
{
    {
        const std::lock_guard<std::mutex> sl (m_lock);
        if (m_stopping)
            return;
        const auto now = Clock::now();
        m_collecting = true;
        m_lastCollect = now;
        if (! m_batchWaiting || m_handOverQueued || now < m_batchDue)
            return;
        // Taken as a posted hand-over would be: reports that come meanwhile join it.
        m_batchWaiting = false;
        m_handOverQueued = true;
        m_lastHandOver = now;
        ++m_handOvers;
        ++m_collected;
    }
    drain (true);
}

void HidReportQueue::deliverQueued()
{
    drain (false);
}

void HidReportQueue::drain (bool fromMessage)
{
    // One report at a time out of the lock: a listener may close the device (which waits for
    // the reader that adds here), and a report added meanwhile still goes behind the others.
    for (;;)
    {
        Report report;
        bool taken = false;
        size_t dropped = 0;
        {
            const std::lock_guard<std::mutex> sl (m_lock);
            dropped = m_dropped;
            m_dropped = 0;
            if (m_count > 0 && ! m_stopping)
            {
                report = m_ring[m_head];
                m_head = (m_head + 1) % m_ring.size();
                --m_count;
                taken = true;
            }
            else
            {
                if (fromMessage)
                    m_handOverQueued = false;
                m_batchWaiting = false;
            }
        }
        if (dropped > 0)
            HidTrace::write (("the message thread fell behind: " + juce::String ((juce::int64) dropped)
                              + " input report(s) dropped before it got them").toRawUTF8());
        if (! taken)
            return;
        m_deliver (report);
    }
}

void HidReportQueue::runTimer()
{
    // Named, or it would carry the name of the thread that started it (a reader, the emulator's
    // clock), and CPU figures would count it as that one.
    juce::Thread::setCurrentThreadName ("HID batch");
    std::unique_lock<std::mutex> sl (m_lock);
    while (! m_stopping)
    {
        if (isCollectedLocked (Clock::now()))
        {
            // The front end takes the batches; awake only to see whether its calls stop.
            m_nappedAfter = m_handOvers;
            m_timerWake.wait_until (sl, m_lastCollect + std::chrono::milliseconds (collectorSilenceMs));
            continue;
        }
        // The adding thread hands a batch on as the next report comes: the timer's is one that
        // no report followed, adderGraceMs past its time.
        const auto grace = std::chrono::milliseconds (adderGraceMs);
        if (! m_batchWaiting)
        {
            // A batch that starts within the next interval is due when it ends: a nap till
            // then (once for each hand-over) needs no wake-up from the report. After it, asleep
            // until one comes.
            const auto napEnds = m_lastHandOver + std::chrono::milliseconds (batchIntervalMs) + grace;
            if (Clock::now() < napEnds && m_nappedAfter != m_handOvers)
            {
                m_nappedAfter = m_handOvers;
                m_timerWake.wait_until (sl, napEnds);
                continue;
            }
            m_timerWaitsForBatch = true;
            m_timerWake.wait (sl);
            m_timerWaitsForBatch = false;
            continue;
        }
        if (Clock::now() < m_batchDue + grace)
        {
            m_timerWake.wait_until (sl, m_batchDue + grace);
            continue;
        }
        if (m_handOverQueued || m_count == 0)
            m_batchWaiting = false;
        else
        {
            ++m_timerHandOvers;
            postLocked();
        }
    }
}
