/*
    Ctrl-C and Ctrl-Break on Windows reach a console program as control events, each on a thread
    of its own that the system starts; the handler counts them and says they were handled, so
    the process is not ended. Closing the console window, logging off and shutting down are
    left to the system's default: those end the process whatever a handler answers.
*/
#include "InterruptRequests.h"

#include <windows.h>

#include <atomic>

namespace
{
    std::atomic<int> interruptCount { 0 };
    std::atomic<bool> counting { false };
    std::atomic<int> endExitCode { 1 };

    BOOL WINAPI onControlEvent (DWORD event)
    {
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            return FALSE;

        if (! counting.load())
            TerminateProcess (GetCurrentProcess(), (UINT) endExitCode.load());   // like _exit: nothing more runs

        interruptCount.fetch_add (1);
        return TRUE;
    }

    void addHandler()
    {
        static std::atomic<bool> added { false };
        if (! added.exchange (true))
            SetConsoleCtrlHandler (onControlEvent, TRUE);
    }
}

namespace InterruptRequests
{
    void endProcessOnInterrupt (int exitCode)
    {
        endExitCode = exitCode;
        counting = false;
        addHandler();
    }

    void install()
    {
        counting = true;
        addHandler();
    }

    int count()
    {
        return interruptCount.load();
    }
}
