/*
    The single-instance link on Windows. The lock is a mutex in the session's own namespace
    (Local\), named after the application and the user: a process of another session cannot
    see it, and the system removes it when its holder ends, however it ends. The channel is a
    named pipe, created with the lock so that a later start can connect at once, named after the
    application, the session and the user; the pipe's default security lets only its owner (and
    the system's administrators) write to it, so another user can neither hand over nor flood
    the running window. Remote clients are refused.
    A handle is kept in the header's int fields: Windows kernel handles hold 32 significant
    bits, so that 64-bit and 32-bit processes can share them (HandleToLong, LongToHandle).
*/
#include "MainInstanceLink.h"

#include <juce_events/juce_events.h>

#include <windows.h>

#include <vector>

namespace
{
    constexpr DWORD maxMessage = 4096;
    constexpr DWORD pollMs = 100;              // how soon the listener notices it should stop
    constexpr DWORD answerTimeoutMs = 2000;    // a peer that says nothing is dropped after this

    juce::String userName()
    {
        wchar_t user[257] = {};
        DWORD length = (DWORD) (sizeof (user) / sizeof (user[0]));
        if (! GetUserNameW (user, &length))
            return "user";
        // Kernel object names and pipe names may hold anything but a backslash.
        return juce::String (user).replaceCharacter ('\\', '_');
    }

    DWORD sessionId()
    {
        DWORD session = 0;
        ProcessIdToSessionId (GetCurrentProcessId(), &session);
        return session;
    }

    HANDLE handleOf (int field) { return field == -1 ? INVALID_HANDLE_VALUE : LongToHandle (field); }
    int fieldOf (HANDLE handle) { return HandleToLong (handle); }

    /** Waits for an overlapped operation; false when it failed, or when timeoutMs passed or
        shouldStop said so (then it is cancelled). */
    bool finish (HANDLE pipe, OVERLAPPED& overlapped, DWORD& transferred, DWORD timeoutMs,
                 const std::function<bool()>& shouldStop)
    {
        for (DWORD waited = 0;; waited += pollMs)
        {
            const DWORD result = WaitForSingleObject (overlapped.hEvent, pollMs);
            if (result == WAIT_OBJECT_0)
                return GetOverlappedResult (pipe, &overlapped, &transferred, FALSE) != FALSE;
            if (result != WAIT_TIMEOUT || waited + pollMs >= timeoutMs || (shouldStop && shouldStop()))
            {
                CancelIo (pipe);
                GetOverlappedResult (pipe, &overlapped, &transferred, TRUE);
                return false;
            }
        }
    }

    /** One read or write on an overlapped handle, bounded by timeoutMs. */
    bool transfer (HANDLE pipe, HANDLE event, bool reading, void* data, DWORD size, DWORD& done, DWORD timeoutMs,
                   const std::function<bool()>& shouldStop = {})
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = event;
        ResetEvent (event);
        done = 0;
        const BOOL started = reading ? ReadFile (pipe, data, size, &done, &overlapped)
                                     : WriteFile (pipe, data, size, &done, &overlapped);
        if (started)
            return GetOverlappedResult (pipe, &overlapped, &done, TRUE) != FALSE;
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        return finish (pipe, overlapped, done, timeoutMs, shouldStop);
    }
}

MainInstanceLink::MainInstanceLink (const juce::String& applicationName)
    : juce::Thread ("MainInstanceLink"),
      m_name (applicationName),
      m_shared (std::make_shared<Shared>())
{
}

MainInstanceLink::~MainInstanceLink()
{
    stopThread (4000);
    if (m_listenFd != -1)
        CloseHandle (handleOf (m_listenFd));
    if (m_lockFd != -1)
        CloseHandle (handleOf (m_lockFd));
}

juce::String MainInstanceLink::findLinkFolder (juce::String& reason)
{
    // Named pipes live in the system's own namespace, not in a folder anyone could prepare.
    reason.clear();
    return "\\\\.\\pipe";
}

MainInstanceLink::Start MainInstanceLink::claimOrHandOver (const juce::String& commandLine, juce::String& message)
{
    const auto user = userName();
    m_socketPath = "\\\\.\\pipe\\" + m_name + "-" + juce::String ((int) sessionId()) + "-" + user;

    const auto lockName = "Local\\" + m_name + "-" + user;
    const HANDLE lock = CreateMutexW (nullptr, FALSE, lockName.toWideCharPointer());
    if (lock == nullptr)
    {
        message = lockName + ": error " + juce::String ((int) GetLastError());
        return Start::noLink;
    }

    if (GetLastError() != ERROR_ALREADY_EXISTS)
    {
        m_lockFd = fieldOf (lock);
        // The pipe exists from now on, so a start that comes before listening begins waits in
        // the pipe instead of finding nothing.
        const HANDLE pipe = CreateNamedPipeW (m_socketPath.toWideCharPointer(),
                                              PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                              1, maxMessage, maxMessage, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
        {
            // Someone else has the pipe's name: this start has the lock but cannot be reached.
            message = m_socketPath + ": held by another program (error " + juce::String ((int) GetLastError()) + ")";
            return Start::first;
        }
        m_listenFd = fieldOf (pipe);
        return Start::first;
    }
    CloseHandle (lock);

    // Another instance of this user's session runs: hand over to it.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10 && pipe == INVALID_HANDLE_VALUE; ++attempt)
    {
        pipe = CreateFileW (m_socketPath.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD why = GetLastError();
        if (why == ERROR_PIPE_BUSY)
            WaitNamedPipeW (m_socketPath.toWideCharPointer(), answerTimeoutMs);
        else if (why == ERROR_FILE_NOT_FOUND)
            Sleep (200);   // the running instance is between two hand-overs, or just starting
        else
            break;
    }
    if (pipe == INVALID_HANDLE_VALUE)
    {
        message = "the running instance does not answer at " + m_socketPath + " (error " + juce::String ((int) GetLastError()) + ")";
        return Start::noLink;
    }

    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState (pipe, &mode, nullptr, nullptr);
    const HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    auto text = commandLine.toStdString() + "\n";
    if (text.size() > maxMessage)
        text = text.substr (0, maxMessage - 1) + "\n";

    DWORD done = 0;
    char reply[256] = {};
    const bool sent = event != nullptr && transfer (pipe, event, false, text.data(), (DWORD) text.size(), done, answerTimeoutMs);
    const bool answered = sent && transfer (pipe, event, true, reply, sizeof (reply) - 1, done, answerTimeoutMs);
    if (event != nullptr)
        CloseHandle (event);
    CloseHandle (pipe);

    // "running PID window" or "running PID finishing"
    const auto words = juce::StringArray::fromTokens (juce::String::fromUTF8 (reply, answered ? (int) done : 0).trim(), " ", "");
    if (! answered || words.size() != 3 || words[0] != "running")
    {
        message = "the running instance gave no answer at " + m_socketPath;
        return Start::noLink;
    }
    m_running.processId = words[1].getIntValue();
    m_running.finishingUpdate = words[2] == "finishing";
    return Start::handedOver;
}

bool MainInstanceLink::startListening (std::function<void()> onHandOver)
{
    if (m_listenFd == -1)
        return false;
    if (isThreadRunning())
        return true;
    m_shared->onHandOver = std::move (onHandOver);
    return startThread();
}

void MainInstanceLink::run()
{
    const HANDLE pipe = handleOf (m_listenFd);
    const HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return;
    const auto shouldStop = [this] { return threadShouldExit(); };

    while (! threadShouldExit())
    {
        OVERLAPPED overlapped {};
        overlapped.hEvent = event;
        ResetEvent (event);
        DWORD transferred = 0;
        bool connected = ConnectNamedPipe (pipe, &overlapped) != FALSE;
        if (! connected)
        {
            const DWORD why = GetLastError();
            if (why == ERROR_PIPE_CONNECTED)
                connected = true;
            else if (why == ERROR_IO_PENDING)
                connected = finish (pipe, overlapped, transferred, INFINITE, shouldStop);
        }

        if (connected)
            answer (fieldOf (event));
        else if (! threadShouldExit())
            Sleep (pollMs);   // a failed connect: try again, without spinning

        DisconnectNamedPipe (pipe);
    }
    CloseHandle (event);
}

void MainInstanceLink::answer (int eventField)
{
    const HANDLE pipe = handleOf (m_listenFd);
    const HANDLE event = handleOf (eventField);

    // The command line is read and ignored: a second start only brings the window to the front.
    std::vector<char> buffer (maxMessage);
    DWORD done = 0;
    if (! transfer (pipe, event, true, buffer.data(), maxMessage, done, answerTimeoutMs) && GetLastError() != ERROR_MORE_DATA)
        return;

    const bool finishing = m_shared->finishing.load();
    auto reply = answerText ((int) GetCurrentProcessId(), finishing).toStdString();
    if (! transfer (pipe, event, false, reply.data(), (DWORD) reply.size(), done, answerTimeoutMs))
        return;
    // Until the peer has read the answer and gone: disconnecting earlier would drop it.
    char rest[16];
    transfer (pipe, event, true, rest, sizeof (rest), done, answerTimeoutMs);
    takeHandOver (finishing);
}
