/*
    The clock's alarm: the system's timer where there is one, a condition variable elsewhere.
*/
#include "ClockAlarm.h"

#include "ClockThread.h"

#include <cerrno>
#include <cstring>
#include <iostream>

ClockAlarm::ClockAlarm (bool systemTimer)
    : m_timer (systemTimer ? ClockThread::openTimer() : -1)
{
}

ClockAlarm::~ClockAlarm()
{
    ClockThread::closeTimer (m_timer);
}

void ClockAlarm::setFor (Clock::time_point when)
{
    m_time = when;
    if (m_timer < 0)
    {
        m_wake.notify_all();
        return;
    }
    // Refused only for a time out of range, which the conversion never makes: a clock that
    // missed its alarm would leave the host waiting for an answer, so it is said.
    if (! ClockThread::setTimer (m_timer, when))
        std::cerr << "emulator: the system refused the clock's timer (" << std::strerror (errno) << ")" << std::endl;
}

std::optional<ClockAlarm::Clock::time_point> ClockAlarm::wait (std::unique_lock<std::mutex>& lock)
{
    if (m_timer >= 0)
    {
        lock.unlock();
        const bool rang = ClockThread::waitForTimer (m_timer);
        lock.lock();
        // A ring taken just before the alarm was set again for later belongs to no time set.
        if (! rang)
            return std::nullopt;
    }
    else if (m_time == Clock::time_point::max())
        m_wake.wait (lock);
    else
        m_wake.wait_until (lock, m_time);

    if (m_time == Clock::time_point::max() || Clock::now() < m_time)
        return std::nullopt;
    const auto rangFor = m_time;
    m_time = Clock::time_point::max();
    return rangFor;
}
