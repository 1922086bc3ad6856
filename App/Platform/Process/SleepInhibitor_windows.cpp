/*
    The sleep lock on Windows: the thread's execution state asks the system to stay awake (no
    sleep, no idle suspend) until it is cleared again. Windows ties it to the thread that set it;
    the lock is taken and released on the message thread. A shutdown cannot be refused this way:
    the system asks the window, which the toolkit answers.
*/
#include "SleepInhibitor.h"

#include <windows.h>

SleepInhibitor::SleepInhibitor (Trace trace)
    : m_trace (std::move (trace))
{
    if (SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0)
        m_handle = 1;
    else if (m_trace)
        m_trace ("sleep lock: the system refused to stay awake (error " + juce::String ((int) GetLastError()) + ")");
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::release()
{
    if (m_handle < 0)
        return;
    SetThreadExecutionState (ES_CONTINUOUS);
    m_handle = -1;
}

bool SleepInhibitor::isHeld() const noexcept
{
    return m_handle >= 0;
}
