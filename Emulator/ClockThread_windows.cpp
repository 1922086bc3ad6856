/*
    The clock thread on Windows: there is no per-thread timer slack, so the clock keeps the
    system's grain; the name goes to the debugger's and the tools' view of the thread. No timer
    is offered: the clock sleeps on a condition variable (see ClockAlarm).
*/
#include "ClockThread.h"

#include <windows.h>

#include <juce_core/juce_core.h>

bool ClockThread::useFinestTimerSlack()
{
    return false;
}

void ClockThread::setName (const char* name)
{
    // SetThreadDescription exists from Windows 10 1607 on; looked up, so older systems start.
    using SetDescription = HRESULT (WINAPI*) (HANDLE, PCWSTR);
    if (auto* kernel = GetModuleHandleW (L"kernel32.dll"))
        if (auto set = reinterpret_cast<SetDescription> (reinterpret_cast<void*> (GetProcAddress (kernel, "SetThreadDescription"))))
            set (GetCurrentThread(), juce::String (name).substring (0, 15).toWideCharPointer());
}

int ClockThread::openTimer()
{
    return -1;
}

bool ClockThread::setTimer (int, std::chrono::steady_clock::time_point)
{
    return false;
}

bool ClockThread::waitForTimer (int)
{
    return false;
}

void ClockThread::closeTimer (int)
{
}
