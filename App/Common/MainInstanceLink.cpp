/*
    The single-instance channel: a datagram socket in the abstract local namespace, so there is
    no file to clean up after a crash and the name frees itself when the process ends.
*/
#include "MainInstanceLink.h"

#include <juce_events/juce_events.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace
{
    // Limit in bytes for one hand-over, used by both ends: the sender cuts longer text, so each
    // datagram it sends fits the receiver's buffer.
    constexpr size_t maxMessage = 4096;

    /** Fills addr with the abstract name; returns the address length. */
    socklen_t makeAddress (const juce::String& name, sockaddr_un& addr)
    {
        std::memset (&addr, 0, sizeof (addr));
        addr.sun_family = AF_UNIX;
        // The user id keeps users apart: user 1000 gets "KVXUpdateProgram-1000".
        const juce::String full = name + "-" + juce::String ((int) getuid());
        const size_t length = juce::jmin (full.getNumBytesAsUTF8(), sizeof (addr.sun_path) - 2);
        std::memcpy (addr.sun_path + 1, full.toRawUTF8(), length);   // sun_path[0] = 0: abstract
        // An abstract name is compared over its whole given length, so the exact length is
        // returned, not sizeof (addr). The 21 bytes of "KVXUpdateProgram-1000" give the offset of
        // sun_path + 1 + 21.
        return (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + length);
    }
}

MainInstanceLink::MainInstanceLink (const juce::String& applicationName)
    : juce::Thread ("MainInstanceLink"),
      m_name (applicationName),
      m_socket (-1)
{
}

MainInstanceLink::~MainInstanceLink()
{
    // The thread must end before the socket is closed, as run() still polls it. It looks at the
    // exit flag at least every 100 ms when idle, well within the 2000 ms.
    stopThread (2000);
    if (m_socket >= 0)
        close (m_socket);
}

bool MainInstanceLink::sendToRunningInstance (const juce::String& applicationName,
                                              const juce::String& commandLine)
{
    const int s = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;

    sockaddr_un addr;
    const socklen_t length = makeAddress (applicationName, addr);
    const auto bytes = juce::jmin (commandLine.getNumBytesAsUTF8(), maxMessage);
    // Fails when nobody has bound the name, which is how a first start finds itself alone. An
    // empty command line sends 0 bytes and still counts as sent.
    const bool sent = sendto (s, commandLine.toRawUTF8(), bytes, 0, (const sockaddr*) &addr, length) == (ssize_t) bytes;
    close (s);
    return sent;
}

bool MainInstanceLink::startListening (std::function<void (const juce::String&)> onMessage)
{
    // Already listening: the first callback stays and the new one is dropped.
    if (m_socket >= 0)
        return true;

    m_socket = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return false;

    sockaddr_un addr;
    const socklen_t length = makeAddress (m_name, addr);
    if (bind (m_socket, (const sockaddr*) &addr, length) != 0)
    {
        close (m_socket);
        // Back to "closed", so the destructor does not close it again and a later call can retry.
        m_socket = -1;
        return false;
    }

    // Set before the thread starts, because run() reads it without a lock.
    m_onMessage = std::move (onMessage);
    startThread();
    return true;
}

void MainInstanceLink::run()
{
    char buffer[maxMessage + 1];

    while (! threadShouldExit())
    {
        pollfd p { m_socket, POLLIN, 0 };
        if (poll (&p, 1, 100) <= 0)
            continue;

        const ssize_t n = recv (m_socket, buffer, maxMessage, 0);
        // Only errors are skipped; n == 0 is a start without arguments and must still reach the
        // callback.
        if (n < 0)
            continue;

        const juce::String message = juce::String::fromUTF8 (buffer, (int) n);
        // The posted call carries its own copy, so it does not reach back into this object when it
        // runs later.
        auto callback = m_onMessage;
        juce::MessageManager::callAsync ([callback, message] { if (callback) callback (message); });
    }
}
