/*
    The process and its signals on Windows. A standard stream that is missing (a program started
    without a console or with a handle closed) is opened on NUL. The update guard holds back
    Ctrl-C and Ctrl-Break, the console's requests to end that a program may refuse; closing the
    console, logging off and shutting down cannot be refused by a console handler, so the sleep
    and shutdown lock is what stands against those.
*/
#include "ProcessSignals.h"

#include <juce_events/juce_events.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace
{
    std::mutex guardLock;
    ProcessSignals::UpdateGuard* activeGuard = nullptr;   // under guardLock
    bool guardTakesInterrupt = false;                     // under guardLock
    std::atomic<int> arrived { 0 };
    std::atomic<bool> handlerAdded { false };
    std::function<void()> deliverToGuard;                 // under guardLock; runs on the message thread

    BOOL WINAPI onControlEvent (DWORD event)
    {
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            return FALSE;
        const std::lock_guard<std::mutex> gl (guardLock);
        if (activeGuard == nullptr || ! guardTakesInterrupt)
            return FALSE;   // the next handler (or the default, which ends the process) decides
        arrived.fetch_add (1);
        // Guards are made and destroyed on the message thread, so the one found there is alive
        // for the whole call.
        juce::MessageManager::callAsync ([]
        {
            std::function<void()> deliver;
            {
                const std::lock_guard<std::mutex> gl (guardLock);
                deliver = deliverToGuard;
            }
            if (deliver)
                deliver();
        });
        return TRUE;
    }

    void reopenOnNul (DWORD which, int fd, int flags)
    {
        const HANDLE handle = GetStdHandle (which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && _get_osfhandle (fd) != -2 && _get_osfhandle (fd) != -1)
            return;
        const int nul = _open ("NUL", flags);
        if (nul >= 0 && nul != fd)
        {
            _dup2 (nul, fd);
            _close (nul);
        }
    }
}

void ProcessSignals::makeStandardStreamsSafe()
{
    reopenOnNul (STD_INPUT_HANDLE, 0, _O_RDONLY);
    reopenOnNul (STD_OUTPUT_HANDLE, 1, _O_WRONLY);
    reopenOnNul (STD_ERROR_HANDLE, 2, _O_WRONLY);
    // A write to a closed pipe is a write error on Windows already; nothing ends the process.
}

//==============================================================================
ProcessSignals::UpdateGuard::UpdateGuard (bool includingInterrupt, std::function<void (const char*)> onRequest)
    : m_onRequest (std::move (onRequest)),
      m_includingInterrupt (includingInterrupt)
{
    {
        const std::lock_guard<std::mutex> gl (guardLock);
        jassert (activeGuard == nullptr);   // one guard at a time
        activeGuard = this;
        guardTakesInterrupt = includingInterrupt;
        deliverToGuard = [this] { takeArrivedSignals(); };
        arrived = 0;
    }
    if (! handlerAdded.exchange (true))
        SetConsoleCtrlHandler (onControlEvent, TRUE);
}

void ProcessSignals::UpdateGuard::standDown()
{
    {
        const std::lock_guard<std::mutex> gl (guardLock);
        activeGuard = nullptr;
        deliverToGuard = nullptr;
    }
    takeArrivedSignals();   // what came before the handler stood down still counts
}

void ProcessSignals::UpdateGuard::takeArrivedSignals()
{
    for (int n = arrived.exchange (0); n > 0; --n)
    {
        ++m_requests;
        if (m_onRequest)
            m_onRequest ("SIGINT");
    }
}
