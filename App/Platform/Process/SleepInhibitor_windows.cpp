/*
    The sleep lock on Windows: a power request that the system be kept running (the same
    request the system's own powercfg /requests lists), and beside it the thread's execution
    state for systems that answer no power request. The execution state is tied to the thread
    that set it; both are taken and released on one thread. A shutdown or a sign-out cannot be
    refused this way: the system asks the window (SessionInhibitor, the window's answer).
*/
#include "SleepInhibitor.h"

#include <windows.h>

namespace
{
    HANDLE takePowerRequest()
    {
        REASON_CONTEXT reason {};
        reason.Version = POWER_REQUEST_CONTEXT_VERSION;
        reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
        static wchar_t text[] = L"Updating the controller's firmware";
        reason.Reason.SimpleReasonString = text;
        HANDLE request = PowerCreateRequest (&reason);
        if (request == INVALID_HANDLE_VALUE || request == nullptr)
            return nullptr;
        if (! PowerSetRequest (request, PowerRequestSystemRequired))
        {
            CloseHandle (request);
            return nullptr;
        }
        return request;
    }

    HANDLE heldRequest = nullptr;   // the power request of the one lock that holds it
}

SleepInhibitor::SleepInhibitor (Trace trace)
    : m_trace (std::move (trace))
{
    heldRequest = takePowerRequest();
    const DWORD powerError = heldRequest == nullptr ? GetLastError() : 0;
    const bool awake = SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
    if (heldRequest != nullptr || awake)
        m_handle = 1;

    if (! m_trace)
        return;
    if (heldRequest != nullptr)
        m_trace ("sleep lock taken (power request: system required)");
    else if (awake)
        m_trace ("sleep lock taken (execution state only: the power request was refused, error " + juce::String ((int) powerError) + ")");
    else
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
    if (heldRequest != nullptr)
    {
        PowerClearRequest (heldRequest, PowerRequestSystemRequired);
        CloseHandle (heldRequest);
        heldRequest = nullptr;
    }
    SetThreadExecutionState (ES_CONTINUOUS);
    m_handle = -1;
    if (m_trace)
        m_trace ("sleep lock released");
}

bool SleepInhibitor::isHeld() const noexcept
{
    return m_handle >= 0;
}
