/*
    The single-instance link on POSIX systems: a lock file held with flock() for the life of the
    first instance, and a stream socket beside it, both in a folder with mode 0700 that belongs
    to the user. The lock decides whether another instance runs; the socket only carries the
    hand-over. The sender of every connection is checked (SocketPeer), and the running instance
    checks the same of the listener before it trusts an answer.
*/
#include "MainInstanceLink.h"
#include "SocketPeer.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    constexpr size_t maxMessage = 4096;
    constexpr int answerTimeoutMs = 2000;      // a client that says nothing is dropped after this
    constexpr int handOverTimeoutMs = 15000;   // a busy message thread may take a while to accept

    /** A folder we may put the link in: a real folder (not a link), ours, reachable by no one else. */
    bool isPrivateFolder (const juce::String& path, juce::String& reason)
    {
        struct stat st {};
        if (lstat (path.toRawUTF8(), &st) != 0)
        {
            reason = path + ": " + juce::String (std::strerror (errno));
            return false;
        }
        if (! S_ISDIR (st.st_mode))
            reason = path + " is not a folder";
        else if (st.st_uid != getuid())
            reason = path + " belongs to another user";
        else if ((st.st_mode & 077) != 0)
            reason = path + " is open to other users";
        else
            return true;
        return false;
    }

    bool fillAddress (const juce::String& path, sockaddr_un& addr)
    {
        std::memset (&addr, 0, sizeof (addr));
        addr.sun_family = AF_UNIX;
        if ((size_t) path.getNumBytesAsUTF8() >= sizeof (addr.sun_path))
            return false;
        std::memcpy (addr.sun_path, path.toRawUTF8(), path.getNumBytesAsUTF8());
        return true;
    }

    constexpr int stopCheckMs = 100;           // how soon a wait notices that the link is closing

    /** Waits for fd to become ready for events; false on timeout or error, and, when stopping
        is given, as soon as it says so: a client that says nothing must not hold up the end. */
    bool waitFor (int fd, short events, int timeoutMs, const std::function<bool()>& stopping = {})
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            if (stopping && stopping())
                return false;
            int left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
            if (left <= 0)
                return false;
            if (stopping)
                left = juce::jmin (left, stopCheckMs);
            pollfd p { fd, events, 0 };
            const int n = poll (&p, 1, left);
            if (n == 0 && stopping)
                continue;
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    }
}

void MainInstanceLink::closeChannel()
{
    if (m_listenFd >= 0)
    {
        ::close (m_listenFd);
        ::unlink (m_socketPath.toRawUTF8());
    }
    if (m_lockFd >= 0)
        ::close (m_lockFd);
}

juce::String MainInstanceLink::findLinkFolder (juce::String& reason)
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    juce::String runtimeReason;
    if (runtime != nullptr && runtime[0] == '/')
    {
        if (isPrivateFolder (runtime, runtimeReason))
            return runtime;
    }

    // No usable runtime folder: one of our own in the temporary directory, made private here
    // and checked afterwards, because someone else may have made it first.
    const char* tmp = std::getenv ("TMPDIR");
    const juce::String base = tmp != nullptr && tmp[0] == '/' ? juce::String (tmp) : juce::String ("/tmp");
    const auto folder = base + "/kvx-updater-" + juce::String ((int) getuid());
    if (mkdir (folder.toRawUTF8(), 0700) != 0 && errno != EEXIST)
    {
        reason = folder + ": " + juce::String (std::strerror (errno));
        return {};
    }
    if (! isPrivateFolder (folder, reason))
        return {};
    return folder;
}

MainInstanceLink::Start MainInstanceLink::claimOrHandOver (const juce::String& commandLine, juce::String& message)
{
    const auto folder = findLinkFolder (message);
    if (folder.isEmpty())
        return Start::noLink;

    const auto lockPath = folder + "/" + m_name + ".lock";
    m_socketPath = folder + "/" + m_name + ".socket";

    m_lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
    {
        message = lockPath + ": " + juce::String (std::strerror (errno));
        return Start::noLink;
    }
    if (flock (m_lockFd, LOCK_EX | LOCK_NB) == 0)
        return Start::first;
    ::close (m_lockFd);
    m_lockFd = -1;

    // Another instance of ours holds the lock: hand over. It may still be starting up, so a
    // socket that is not there yet is tried again for a while.
    sockaddr_un addr;
    if (! fillAddress (m_socketPath, addr))
    {
        message = m_socketPath + ": the path is too long for a local socket";
        return Start::noLink;
    }
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + handOverTimeoutMs;
    int fd = -1;
    for (;;)
    {
        fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect (fd, (const sockaddr*) &addr, sizeof (addr)) == 0)
            break;
        const int saved = errno;
        if (fd >= 0)
            ::close (fd);
        fd = -1;
        if ((saved != ENOENT && saved != ECONNREFUSED) || juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            message = "the running instance does not answer at " + m_socketPath + ": " + juce::String (std::strerror (saved));
            return Start::noLink;
        }
        juce::Thread::sleep (100);
    }

    const uid_t trusted = m_trustedUser.isEmpty() ? getuid() : (uid_t) m_trustedUser.getLargeIntValue();
    if (! m_trustedUser.isEmpty() && ! m_trustedUser.containsOnly ("0123456789"))
    {
        ::close (fd);
        message = "the trusted user " + m_trustedUser + " is not a uid";
        return Start::noLink;
    }
    if (! SocketPeer::isUser (fd, trusted))
    {
        ::close (fd);
        message = m_socketPath + " is held by another user";
        return Start::noLink;
    }

    const auto bytes = juce::jmin ((size_t) commandLine.getNumBytesAsUTF8(), maxMessage - 1);
    std::string text (commandLine.toRawUTF8(), bytes);
    text += "\n";
    (void) ! ::send (fd, text.data(), text.size(), MSG_NOSIGNAL);
    shutdown (fd, SHUT_WR);

    std::string reply;
    while (reply.find ('\n') == std::string::npos && reply.size() < 256
           && waitFor (fd, POLLIN, (int) juce::jmax (1.0, deadline - juce::Time::getMillisecondCounterHiRes())))
    {
        char buffer[256];
        const ssize_t n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append (buffer, (size_t) n);
    }
    ::close (fd);

    return takeAnswer (juce::String (reply), message);
}

bool MainInstanceLink::startListening (std::function<void()> onHandOver)
{
    if (m_lockFd < 0 || m_listenFd >= 0)
        return false;

    sockaddr_un addr;
    if (! fillAddress (m_socketPath, addr))
        return false;

    // We hold the lock, so a socket file left here is a dead instance's.
    ::unlink (m_socketPath.toRawUTF8());
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (bind (fd, (const sockaddr*) &addr, sizeof (addr)) != 0 || chmod (m_socketPath.toRawUTF8(), 0600) != 0
        || listen (fd, 16) != 0)
    {
        ::close (fd);
        return false;
    }
    m_listenFd = fd;
    m_shared->onHandOver = std::move (onHandOver);
    startThread();
    return true;
}

void MainInstanceLink::run()
{
    while (! threadShouldExit())
    {
        pollfd p { m_listenFd, POLLIN, 0 };
        if (poll (&p, 1, 100) <= 0)
            continue;

        const int connection = accept4 (m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;
        if (! SocketPeer::isUser (connection, getuid()))
        {
            ++m_shared->refused;
            ::close (connection);
            continue;
        }
        answer (connection);
        ::close (connection);
    }
}

void MainInstanceLink::answer (int connection)
{
    // The command line is read and ignored: a second start only brings the window to the front.
    char buffer[maxMessage];
    size_t got = 0;
    const auto closing = [this] { return threadShouldExit(); };
    while (got < sizeof (buffer) && waitFor (connection, POLLIN, answerTimeoutMs, closing))
    {
        const ssize_t n = ::recv (connection, buffer + got, sizeof (buffer) - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got += (size_t) n;
        if (std::memchr (buffer, '\n', got) != nullptr)
            break;
    }

    // A link that is closing answers nothing: the program is ending, and the start that asked
    // goes on by itself when it gets no answer.
    if (threadShouldExit())
        return;
    const bool finishing = m_shared->finishing.load();
    const auto reply = answerText ((int) getpid(), finishing);
    if (waitFor (connection, POLLOUT, answerTimeoutMs, closing))
        (void) ! ::send (connection, reply.toRawUTF8(), (size_t) reply.getNumBytesAsUTF8(), MSG_NOSIGNAL);
    takeHandOver (finishing);
}
