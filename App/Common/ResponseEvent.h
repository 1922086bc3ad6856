/*
    The worker's answer event: an auto-reset event with the toolkit's WaitableEvent interface
    (wait with a limit, signal, reset). It wakes the one waiting worker after releasing its lock,
    so that the woken thread does not at once block on that lock again: this halves the host's
    share of a request/answer round trip, which is stop-and-wait and paid once per 62 bytes.
*/
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ResponseEvent
{
public:
    /** Waits until signalled or until the limit (ms; negative: no limit) has passed. True when
        it was signalled; the signal is then consumed. */
    bool wait (int timeOutMilliseconds) const
    {
        std::unique_lock<std::mutex> lock (m_mutex);
        auto signalled = [this] { return m_triggered; };
        if (timeOutMilliseconds < 0)
            m_condition.wait (lock, signalled);
        else if (! m_condition.wait_for (lock, std::chrono::milliseconds (timeOutMilliseconds), signalled))
            return false;
        m_triggered = false;
        return true;
    }

    /** Wakes the waiting thread, or the next one to wait. */
    void signal() const
    {
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            m_triggered = true;
        }
        m_condition.notify_one();
    }

    /** Discards a signal that nobody has consumed. */
    void reset() const
    {
        std::lock_guard<std::mutex> lock (m_mutex);
        m_triggered = false;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    mutable bool m_triggered = false;
};
