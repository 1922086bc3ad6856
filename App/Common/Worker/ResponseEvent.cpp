/*
    The answer event's hand-over between the receiving threads and the one waiting.
*/
#include "ResponseEvent.h"

#include "AddressWait.h"

bool ResponseEvent::deliver (uint64_t sequence, unsigned char code, unsigned char value)
{
    bool wakeUp = false;
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        if (sequence != 0)
        {
            if (sequence <= m_lastSequence)
                return false;
            m_lastSequence = sequence;
        }

        if (m_reports.size() >= capacity)
            dropOldestLocked();
        m_reports.push_back ({ false, code, value, sequence });
        wakeUp = changedLocked();
    }
    if (wakeUp)
        wakeSleeper();
    return true;
}

void ResponseEvent::wake()
{
    bool wakeUp = false;
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        m_deviceEvent = true;
        wakeUp = changedLocked();
    }
    if (wakeUp)
        wakeSleeper();
}

bool ResponseEvent::waitUntil (Clock::time_point deadline, Item& item)
{
    std::unique_lock<std::mutex> lock (m_mutex);
    while (! m_deviceEvent && m_reports.empty())
    {
        if (Clock::now() >= deadline)
            return false;
        // A change after this reading, before the sleep begins, makes the sleep return at once.
        const uint32_t seen = m_changes.load (std::memory_order_relaxed);
        ++m_sleepers;
        lock.unlock();
        AddressWait::waitWhile (m_changes, seen, deadline);
        lock.lock();
        --m_sleepers;
    }

    if (m_deviceEvent)
    {
        m_deviceEvent = false;
        item = Item();
        item.deviceEvent = true;
        return true;
    }
    item = m_reports.front();
    m_reports.pop_front();
    return true;
}

bool ResponseEvent::changedLocked()
{
    m_changes.fetch_add (1, std::memory_order_relaxed);
    return m_sleepers > 0;
}

void ResponseEvent::wakeSleeper()
{
    AddressWait::wakeOne (m_changes);
}
