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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace
{
    constexpr size_t maxMessage = 4096;
    constexpr int silentLimitMs = 2000;        // a connection that has not said its line by then is dropped
    constexpr size_t maxWaitingClients = 256;  // beyond these, one that has said least is dropped
    constexpr int acceptBatch = 64;            // taken off the queue before the waiting ones are looked at again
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

    constexpr int stopCheckMs = 100;           // how often a wait with clients looks at them and at the stop

    /** Waits for fd to become ready for events; false on timeout or error, and, when stopping
        is given, as soon as it says so. */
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
    for (const auto& [listenFd, socketPath] : { std::pair { m_listenFd, m_socketPath },
                                                std::pair { m_fallbackListenFd, m_fallbackSocketPath } })
        if (listenFd >= 0)
        {
            ::close (listenFd);
            ::unlink (socketPath.toRawUTF8());
        }
    for (const int lockFd : { m_lockFd, m_fallbackLockFd })
        if (lockFd >= 0)
            ::close (lockFd);
    for (const int fd : m_wakeFds)
        if (fd >= 0)
            ::close (fd);
}

void MainInstanceLink::wakeListener()
{
    if (m_wakeFds[1] >= 0)
        (void) ! ::write (m_wakeFds[1], "", 1);
}

juce::StringArray MainInstanceLink::findLinkFolders (const Places& places, juce::String& reason)
{
    // Found from the user's identity alone, never from the environment: every start of the
    // same user, however it was started, must meet in the same place.
    const auto user = juce::String ((int) getuid());
    juce::StringArray folders;
    const auto runtime = places.runtimeRoot + "/" + user;
    juce::String runtimeReason;
    if (isPrivateFolder (runtime, runtimeReason))
        folders.add (runtime);

    // A folder of ours in the shared temporary folder, there whatever login sessions the user
    // has: made private here and checked afterwards, because someone else may have made it first.
    const auto fallback = places.sharedTemporary + "/kvx-updater-" + user;
    reason.clear();
    if (mkdir (fallback.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        reason = fallback + ": " + juce::String (std::strerror (errno));
    else if (isPrivateFolder (fallback, reason))
        folders.add (fallback);
    return folders;
}

MainInstanceLink::Start MainInstanceLink::claimOrHandOver (const juce::String& commandLine, juce::String& message)
{
    // The locks decide, taken in a fixed order; while another instance holds one, hand over
    // there: an instance started before the user's runtime folder appeared holds only the
    // fallback's, and one whose runtime folder has gone since is left with it alone. That
    // instance may still be starting, busy with a flood of connections or just ending, so a
    // hand-over that gets no answer is tried again, from the folders on, until the deadline.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + handOverTimeoutMs;
    for (;;)
    {
        juce::String fallbackReason;
        const auto folders = findLinkFolders (m_places, fallbackReason);
        if (folders.isEmpty())
        {
            message = fallbackReason;
            return Start::noLink;
        }
        for (const auto& folder : folders)
        {
            sockaddr_un addr;
            if (! fillAddress (folder + "/" + m_name + ".socket", addr))
            {
                message = folder + "/" + m_name + ".socket: the path is too long for a local socket";
                return Start::noLink;
            }
        }

        std::vector<int> locks;
        juce::String heldIn;
        bool folderWent = false;
        for (const auto& folder : folders)
        {
            const auto lockPath = folder + "/" + m_name + ".lock";
            const int fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
            {
                // The runtime folder may go between finding it and opening its lock: look again.
                folderWent = errno == ENOENT && juce::Time::getMillisecondCounterHiRes() < deadline;
                message = lockPath + ": " + juce::String (std::strerror (errno));
                for (const int lock : locks)
                    ::close (lock);
                if (! folderWent)
                    return Start::noLink;
                break;
            }
            if (flock (fd, LOCK_EX | LOCK_NB) != 0)
            {
                ::close (fd);
                heldIn = folder;
                break;
            }
            locks.push_back (fd);
        }

        if (folderWent)
        {
            juce::Thread::sleep (10);
            continue;
        }
        if (heldIn.isEmpty())
        {
            m_lockFd = locks[0];
            m_socketPath = folders[0] + "/" + m_name + ".socket";
            if (folders.size() > 1)
            {
                m_fallbackLockFd = locks[1];
                m_fallbackSocketPath = folders[1] + "/" + m_name + ".socket";
            }
            else if (fallbackReason.isNotEmpty())
                message = fallbackReason + "; a start that finds no runtime folder of the user's cannot reach this one";
            return Start::first;
        }
        for (const int lock : locks)
            ::close (lock);

        m_socketPath = heldIn + "/" + m_name + ".socket";
        Start outcome = Start::noLink;
        if (handOverOnce (commandLine, deadline, outcome, message))
            return outcome;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            message = "the running instance does not answer at " + m_socketPath
                      + (message.isNotEmpty() ? ": " + message : juce::String());
            return Start::noLink;
        }
        juce::Thread::sleep (100);
    }
}

bool MainInstanceLink::handOverOnce (const juce::String& commandLine, double deadline, Start& outcome, juce::String& message)
{
    sockaddr_un addr;
    fillAddress (m_socketPath, addr);
    message.clear();

    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        message = juce::String (std::strerror (errno));
        outcome = Start::noLink;
        return true;
    }
    // A listener whose queue is full makes connect wait: not for long, then from the lock again.
    const timeval limit { 1, 0 };
    if (setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit)) != 0
        || connect (fd, (const sockaddr*) &addr, sizeof (addr)) != 0)
    {
        const int saved = errno;
        ::close (fd);
        message = juce::String (std::strerror (saved));
        const bool tryAgain = saved == ENOENT || saved == ECONNREFUSED || saved == EAGAIN || saved == EINTR;
        outcome = Start::noLink;
        return ! tryAgain;
    }

    const uid_t trusted = m_trustedUser.isEmpty() ? getuid() : (uid_t) m_trustedUser.getLargeIntValue();
    if (! m_trustedUser.isEmpty() && ! m_trustedUser.containsOnly ("0123456789"))
    {
        ::close (fd);
        message = "the trusted user " + m_trustedUser + " is not a uid";
        outcome = Start::noLink;
        return true;
    }
    if (! SocketPeer::isUser (fd, trusted))
    {
        ::close (fd);
        message = m_socketPath + " is held by another user";
        outcome = Start::noLink;
        return true;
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

    if (reply.empty())
    {
        message = "no answer";
        return false;   // dropped unanswered: busy, or ending
    }
    outcome = takeAnswer (juce::String (reply), message);
    return true;
}

bool MainInstanceLink::startListening (std::function<void()> onHandOver)
{
    if (m_lockFd < 0 || isThreadRunning())
        return false;

    if (m_wakeFds[0] < 0 && pipe2 (m_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // We hold the lock, so a socket file left here is a dead instance's.
    const auto listenAt = [] (const juce::String& path)
    {
        sockaddr_un addr;
        if (! fillAddress (path, addr))
            return -1;
        ::unlink (path.toRawUTF8());
        const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (bind (fd, (const sockaddr*) &addr, sizeof (addr)) != 0 || chmod (path.toRawUTF8(), 0600) != 0
            || listen (fd, SOMAXCONN) != 0)
        {
            ::close (fd);
            return -1;
        }
        return fd;
    };
    // Either socket alone still serves the starts that find its folder (the runtime folder may
    // have gone already); a start that finds neither tries until its deadline and goes on alone.
    m_listenFd = listenAt (m_socketPath);
    if (m_fallbackLockFd >= 0)
        m_fallbackListenFd = listenAt (m_fallbackSocketPath);
    if (m_listenFd < 0 && m_fallbackListenFd < 0)
        return false;
    m_shared->onHandOver = std::move (onHandOver);
    startThread();
    return true;
}

void MainInstanceLink::run()
{
    // A start says its line as soon as it is connected, so every connection is read the moment
    // it is taken off the queue and answered then if it has: however many others of the same
    // user crowd the queue or say nothing, a real start waits for its turn in the queue and for
    // nothing else. Those that have not spoken yet wait in a bounded set, each read when it has
    // something to say, and are dropped unanswered when silent too long or crowded out; a start
    // that is dropped tries again.
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    bool accepting = true;
    while (! threadShouldExit())
    {
        // With nobody connected, asleep until someone connects or the link closes (its pipe).
        // Out of descriptors with none of ours to give back: the queue rests for one round
        // rather than waking us at once again.
        const int listeners[] { m_listenFd, m_fallbackListenFd };
        fds.assign (1, pollfd { m_wakeFds[0], POLLIN, 0 });
        for (const int fd : listeners)
            fds.push_back ({ accepting ? fd : -1, POLLIN, 0 });
        for (const auto& client : clients)
            fds.push_back ({ client.fd, POLLIN, 0 });
        if (poll (fds.data(), (nfds_t) fds.size(), clients.empty() && accepting ? -1 : stopCheckMs) < 0)
            continue;
        if (fds[0].revents != 0)
            continue;   // to stop
        for (size_t i = 0; i < clients.size(); ++i)
            clients[i].ready = fds[i + 1 + std::size (listeners)].revents != 0;
        serve (clients);
        accepting = true;
        for (size_t i = 0; i < std::size (listeners); ++i)
            if ((fds[i + 1].revents & POLLIN) != 0 && ! acceptSome (listeners[i], clients))
                accepting = false;
    }
    // A link that is closing answers nothing: the program is ending, and a start that asked
    // goes on by itself when it gets no answer.
    for (const auto& client : clients)
        ::close (client.fd);
}

bool MainInstanceLink::readLine (Client& client, bool& broken)
{
    // The command line is read and ignored: a second start only brings the window to the front.
    broken = false;
    char buffer[512];
    for (;;)
    {
        const ssize_t n = ::recv (client.fd, buffer, sizeof (buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            broken = errno != EAGAIN && errno != EWOULDBLOCK;
            return broken;
        }
        client.got += (size_t) n;
        if (n == 0 || client.got >= maxMessage || std::memchr (buffer, '\n', (size_t) n) != nullptr)
            return true;
    }
}

bool MainInstanceLink::acceptSome (int listenFd, std::vector<Client>& clients)
{
    // Room for one more: a connection that has said nothing at all goes before one that has
    // begun a line, and the oldest first, having had the longest to speak.
    const auto dropOne = [&clients]
    {
        auto victim = std::find_if (clients.begin(), clients.end(), [] (const Client& c) { return c.got == 0; });
        if (victim == clients.end())
            victim = clients.begin();
        ::close (victim->fd);
        clients.erase (victim);
    };

    for (int taken = 0; taken < acceptBatch; ++taken)
    {
        const int connection = accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            {
                if (clients.empty())
                    return false;
                dropOne();
            }
            continue;   // a connection that gave up while it waited, or a signal
        }
        if (! SocketPeer::isUser (connection, getuid()))
        {
            ++m_shared->refused;
            ::close (connection);
            continue;
        }
        Client client { connection, juce::Time::getMillisecondCounterHiRes() + silentLimitMs, 0, true };
        bool broken = false;
        if (readLine (client, broken))
        {
            if (! broken)
                answer (connection);
            ::close (connection);
            continue;
        }
        if (clients.size() >= maxWaitingClients)
            dropOne();
        clients.push_back (client);
    }
    return true;
}

void MainInstanceLink::serve (std::vector<Client>& clients)
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    size_t kept = 0;
    for (auto& client : clients)
    {
        bool broken = false;
        if (client.ready && readLine (client, broken))
        {
            if (! broken)
                answer (client.fd);
            ::close (client.fd);
        }
        else if (now >= client.deadline)
            ::close (client.fd);   // silent too long: not a start, or one that tries again
        else
            clients[kept++] = client;
    }
    clients.resize (kept);
}

void MainInstanceLink::answer (int connection)
{
    const bool finishing = m_shared->finishing.load();
    // Taken before the answer goes out: a start that has its answer is already counted and its
    // call already queued, so it cannot land after a queued call has run and post a second one.
    takeHandOver (finishing);
    const auto reply = answerText ((int) getpid(), finishing);
    // A few bytes into an empty socket buffer: never more than the socket takes at once.
    (void) ! ::send (connection, reply.toRawUTF8(), (size_t) reply.getNumBytesAsUTF8(), MSG_NOSIGNAL | MSG_DONTWAIT);
}
