/*
    The process's standard streams and its ending signals on POSIX systems: the null device for
    closed streams, SIGPIPE and SIGXFSZ ignored, and the update guard's handlers, which only write the
    signal's number into a pipe that the toolkit's message loop watches (MessageLoopFdWatch).
*/
#include "ProcessSignals.h"
#include "MessageLoopFdWatch.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // Every signal whose default is to end the process and that a person or another program
    // sends as a request (SIGXCPU comes from a CPU-time limit, which ends the process only at
    // its hard limit, with SIGKILL). SIGXFSZ is ignored for good instead: a write past a
    // file-size limit then fails with EFBIG, which the writer answers.
    const int guardedSignals[] = { SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU };
    constexpr int guardedCount = (int) (sizeof (guardedSignals) / sizeof (guardedSignals[0]));

    // Written by the guard on the message thread before the handlers go in, read by them.
    volatile std::sig_atomic_t wakeFd = -1;
    int readFd = -1;
    struct sigaction previous[guardedCount];
    bool installed[guardedCount] = {};

    extern "C" void onEndingSignal (int signal)
    {
        const int savedErrno = errno;
        const unsigned char number = (unsigned char) signal;
        if (wakeFd >= 0)
            (void) ::write (wakeFd, &number, 1);   // a full pipe already holds a wake-up
        errno = savedErrno;
    }

    const char* signalName (int signal)
    {
        switch (signal)
        {
            case SIGTERM: return "SIGTERM";
            case SIGHUP:  return "SIGHUP";
            case SIGINT:  return "SIGINT";
            case SIGQUIT: return "SIGQUIT";
            case SIGUSR1: return "SIGUSR1";
            case SIGUSR2: return "SIGUSR2";
            case SIGALRM: return "SIGALRM";
            case SIGVTALRM: return "SIGVTALRM";
            case SIGPROF: return "SIGPROF";
            case SIGXCPU: return "SIGXCPU";
            default:      return "a signal";
        }
    }
}

void ProcessSignals::makeStandardStreamsSafe()
{
    // Lowest numbers first: open() takes the lowest free one, which is the closed stream's.
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open ("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
        {
            ::dup2 (opened, fd);
            ::close (opened);
        }
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    ::sigaction (SIGPIPE, &ignore, nullptr);
    ::sigaction (SIGXFSZ, &ignore, nullptr);
}

//==============================================================================
ProcessSignals::UpdateGuard::UpdateGuard (bool includingInterrupt, std::function<void (const char*)> onRequest)
    : m_onRequest (std::move (onRequest)),
      m_includingInterrupt (includingInterrupt)
{
    jassert (readFd < 0);   // one guard at a time

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        // Without a pipe the handlers could not say anything; ignoring the signals still keeps
        // the update going.
        fds[0] = fds[1] = -1;
    }
    readFd = fds[0];
    wakeFd = fds[1];

    if (readFd >= 0)
        MessageLoopFdWatch::add (readFd, [this] { takeArrivedSignals(); });

    for (int i = 0; i < guardedCount; ++i)
    {
        installed[i] = false;
        if (guardedSignals[i] == SIGINT && ! m_includingInterrupt)
            continue;
        struct sigaction action {};
        action.sa_handler = readFd >= 0 ? onEndingSignal : SIG_IGN;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction (guardedSignals[i], &action, &previous[i]) == 0;
    }
}

void ProcessSignals::UpdateGuard::standDown()
{
    for (int i = 0; i < guardedCount; ++i)
        if (installed[i])
            ::sigaction (guardedSignals[i], &previous[i], nullptr);

    if (readFd >= 0)
    {
        takeArrivedSignals();   // what came before the handlers went out still counts
        MessageLoopFdWatch::remove (readFd);
        const int fd = wakeFd;
        wakeFd = -1;
        ::close (fd);
        ::close (readFd);
        readFd = -1;
    }
}

void ProcessSignals::UpdateGuard::takeArrivedSignals()
{
    unsigned char numbers[16];
    for (;;)
    {
        const auto n = ::read (readFd, numbers, sizeof (numbers));
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
        {
            ++m_requests;
            if (m_onRequest)
                m_onRequest (signalName (numbers[i]));
        }
    }
}
