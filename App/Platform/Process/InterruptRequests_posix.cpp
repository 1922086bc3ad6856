/*
    Ctrl-C on POSIX systems is SIGINT; the handler only counts, which is all a handler may safely do.
*/
#include "InterruptRequests.h"

#include <csignal>
#include <unistd.h>

namespace
{
    volatile std::sig_atomic_t interruptCount = 0;

    volatile std::sig_atomic_t endExitCode = 1;

    extern "C" void onInterrupt (int)
    {
        interruptCount = interruptCount + 1;
    }

    extern "C" void onInterruptEnding (int)
    {
        // Unlike exit, this runs no atexit handlers or static destructors, which are unsafe inside
        // a signal handler.
        _exit (endExitCode);
    }
}

namespace InterruptRequests
{
    void endProcessOnInterrupt (int exitCode)
    {
        // Stored before the handler is installed, so even an immediate Ctrl-C ends with this
        // status.
        endExitCode = exitCode;
        struct sigaction action {};
        action.sa_handler = onInterruptEnding;
        sigemptyset (&action.sa_mask);
        sigaction (SIGINT, &action, nullptr);
    }

    void install()
    {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset (&action.sa_mask);
        // Restartable system calls resume after a Ctrl-C instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        // Replaces the ending handler, if one was set.
        sigaction (SIGINT, &action, nullptr);
    }

    int count()
    {
        return (int) interruptCount;
    }
}
