/*
    The worker's answer event: an auto-reset event with the toolkit's WaitableEvent interface
    (wait with a limit, signal, reset) that also carries the answer it signals. The answer and
    the signal are set together and taken together under one lock, so a controller that sends
    two answers back to back (an interim 0xF7 and the final one) can never leave the event
    signalled for an answer already read. It wakes the waiting worker after releasing that lock,
    so that the woken thread does not at once block on it again: the request/answer round trip is
    stop-and-wait and paid once per 62 bytes.
*/
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ResponseEvent
{
public:
    /** Waits until signalled or until the limit (ms; negative: no limit) has passed. True when
        it was signalled: the signal is consumed and, if answer is given, the latest answer's two
        bytes (code, value) are copied to it. */
    bool wait (int timeOutMilliseconds, unsigned char* answer = nullptr) const
    {
        std::unique_lock<std::mutex> lock (m_mutex);
        auto signalled = [this] { return m_triggered; };
        if (timeOutMilliseconds < 0)
            m_condition.wait (lock, signalled);
        else if (! m_condition.wait_for (lock, std::chrono::milliseconds (timeOutMilliseconds), signalled))
            return false;

        m_triggered = false;
        if (answer != nullptr)
        {
            answer[0] = m_answer[0];
            answer[1] = m_answer[1];
        }
        return true;
    }

    /** Stores the answer (code, value), replacing an unread one, and wakes the waiting thread
        or the next one to wait. */
    void signal (unsigned char code, unsigned char value) const
    {
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            m_answer[0] = code;
            m_answer[1] = value;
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
    mutable unsigned char m_answer[2] = {};
};
