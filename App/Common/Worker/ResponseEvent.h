/*
    The worker's answer event: what wakes the waiting worker, with what woke it. It holds, in the
    order they arrived, the input reports received since the worker last looked (code and value,
    each with the sequence number its receiver gave it), and one flag for a device event or a quit,
    which wakes the worker with answer code 0.

    Reports are queued rather than overwritten: a controller that sends two reports back to back
    (an interim 0xF7 and the final answer, or a status report of its own and an answer) never
    loses the one the worker needs to the other. A report reaches the event by two roads, first
    straight from the thread that received it, then again from the message thread; the sequence
    number drops the second copy, and a report older than one already queued never goes behind it.

    The waiting thread sleeps on a word of its own (AddressWait) rather than a condition variable,
    and is woken after the lock is released, so that it neither blocks on the lock at once nor
    pays a second call into the system to release it: the request/answer round trip is
    stop-and-wait and paid once per 62 bytes.
*/
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class ResponseEvent
{
public:
    using Clock = std::chrono::steady_clock;

    /** What a wait took out of the event. */
    struct Item
    {
        bool deviceEvent = false;    // a device event or a quit: no report, answer code 0
        unsigned char code = 0;      // byte 0 of the report
        unsigned char value = 0;     // byte 1
        uint64_t sequence = 0;       // the receiver's number; 0 for an unnumbered report
    };

    /** Most reports queued unread; a controller that floods the link loses its oldest reports
        that are not answers first. */
    static constexpr size_t capacity = 64;

    /** Queues a report and wakes the waiting thread. A numbered report (sequence > 0) that is not
        newer than the last numbered one queued is dropped: it was delivered already, or a newer
        one overtook it. Returns whether it was queued. Any thread. */
    bool deliver (uint64_t sequence, unsigned char code, unsigned char value);

    /** A device event or a quit: the next wait returns it (before any queued report). */
    void wake();

    /** Waits until something is there or the deadline has passed. True with the oldest item
        taken out into item; a device event goes first. */
    bool waitUntil (Clock::time_point deadline, Item& item);

    /** The same with a limit in milliseconds from now. */
    bool wait (int timeOutMilliseconds, Item& item)
    {
        return waitUntil (Clock::now() + std::chrono::milliseconds (timeOutMilliseconds), item);
    }

    /** Takes out every queued report, oldest first; a pending device event stays. */
    std::vector<Item> takeReports()
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        std::vector<Item> taken (m_reports.begin(), m_reports.end());
        m_reports.clear();
        return taken;
    }

    /** Discards everything nobody has taken, reports and device event alike. The sequence
        numbers seen so far still count: a report delivered before stays delivered. */
    void reset()
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        m_reports.clear();
        m_deviceEvent = false;
    }

    /** The sequence number of the newest numbered report queued so far (0 for none). */
    uint64_t lastSequence() const
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        return m_lastSequence;
    }

    /** Byte 0 of an answer of the update protocol: 0xF6 to 0xFF. Anything else (a status report
        of the normal firmware, for one) answers no request. */
    static bool isAnswerCode (int code) { return code >= 0xF6 && code <= 0xFF; }

private:
    void dropOldestLocked()
    {
        for (auto it = m_reports.begin(); it != m_reports.end(); ++it)
        {
            if (! isAnswerCode (it->code))
            {
                m_reports.erase (it);
                return;
            }
        }
        m_reports.pop_front();
    }

    /** Under the lock, after a change the waiter must see: true when one sleeps, to be woken
        once the lock is released. */
    bool changedLocked();
    void wakeSleeper();

    mutable std::mutex m_mutex;
    std::atomic<uint32_t> m_changes { 0 };   // counts changes; the waiter sleeps on it
    int m_sleepers = 0;                      // under the lock
    std::deque<Item> m_reports;
    bool m_deviceEvent = false;
    uint64_t m_lastSequence = 0;
};
