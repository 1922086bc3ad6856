/*
    Terminal width on POSIX systems: TIOCGWINSZ for the size, SIGWINCH for word
    of a change. The signal handler only raises a flag.
*/
#include "TerminalWidth.h"

#include <atomic>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
    volatile std::sig_atomic_t resized = 0;

    extern "C" void onWindowChange (int)
    {
        resized = 1;
    }
}

int TerminalWidth::columns (int fileDescriptor)
{
    struct winsize size {};
    if (isatty (fileDescriptor) == 0 || ioctl (fileDescriptor, TIOCGWINSZ, &size) != 0)
        return 0;
    return (int) size.ws_col;
}

void TerminalWidth::watchResizes()
{
    static std::atomic<bool> watching { false };
    if (watching.exchange (true))
        return;
    struct sigaction action {};
    action.sa_handler = onWindowChange;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGWINCH, &action, nullptr);
}

bool TerminalWidth::takeResized()
{
    if (resized == 0)
        return false;
    resized = 0;
    return true;
}
