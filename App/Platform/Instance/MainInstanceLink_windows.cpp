/*
    The single-instance link on Windows. The lock is a mutex in the session's own namespace
    (Local\), named after the application and the user's SID: a process of another session cannot
    see it, and the system removes it when its holder ends, however it ends. The channel is a
    named pipe, created with the lock so that a later start can connect at once, named after the
    application, the session and the user's SID. Lock and pipe are made with a security
    descriptor that gives the user, and nobody else, any access, at medium integrity so that an
    elevated and a normal start of one user meet, and the pipe as the first and only instance of
    its name, so the server never joins a pipe someone else made.
    Pipe names are one namespace for every user of the machine, and names are easy to guess: a
    stranger can make ours first. So a start checks who owns the pipe (else whose process serves
    it) before it sends anything, and a stranger's is handed nothing; that start goes on on its
    own. The server checks the same of every client (by its identification token, else its
    process), and remote clients are refused. A start connects for identification only, so a
    server can never act in its name; it lets the running window come to the front
    (AllowSetForegroundWindow) before it hands over.
    A handle is kept in the header's int fields: Windows kernel handles hold 32 significant
    bits, so that 64-bit and 32-bit processes can share them (HandleToLong, LongToHandle).
*/
#include "MainInstanceLink.h"

#include <juce_events/juce_events.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace
{
    constexpr DWORD maxMessage = 4096;
    constexpr DWORD pollMs = 100;              // how soon the listener notices it should stop
    constexpr DWORD answerTimeoutMs = 2000;    // a peer that says nothing is dropped after this

    /** A SID in a buffer of its own. */
    using SidBytes = std::vector<unsigned char>;

    /** The user a process runs as; empty with a reason when it cannot be read (a process of
        another user may not let us look). */
    SidBytes userOfProcess (HANDLE process, juce::String& reason)
    {
        HANDLE token = nullptr;
        if (! OpenProcessToken (process, TOKEN_QUERY, &token))
        {
            reason = "its user cannot be read (error " + juce::String ((int) GetLastError()) + ")";
            return {};
        }
        DWORD size = 0;
        GetTokenInformation (token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer (size > 0 ? size : 1);
        SidBytes sid;
        if (size > 0 && GetTokenInformation (token, TokenUser, buffer.data(), size, &size))
        {
            const PSID user = reinterpret_cast<TOKEN_USER*> (buffer.data())->User.Sid;
            if (IsValidSid (user))
            {
                const auto* bytes = static_cast<const unsigned char*> (user);
                sid.assign (bytes, bytes + GetLengthSid (user));
            }
        }
        if (sid.empty())
            reason = "its user cannot be read (error " + juce::String ((int) GetLastError()) + ")";
        CloseHandle (token);
        return sid;
    }

    SidBytes userOfProcessId (DWORD processId, juce::String& reason)
    {
        const HANDLE process = OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (process == nullptr)
        {
            reason = "process " + juce::String ((int) processId) + " cannot be looked at (error "
                     + juce::String ((int) GetLastError()) + ")";
            return {};
        }
        auto sid = userOfProcess (process, reason);
        CloseHandle (process);
        return sid;
    }

    /** The owner of an object we hold a handle to (READ_CONTROL): for our pipe, the user who
        made it, whether that start ran elevated or not (no one can make another user the owner). */
    SidBytes ownerOf (HANDLE object)
    {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        SidBytes sid;
        if (GetSecurityInfo (object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                             &descriptor) == ERROR_SUCCESS && owner != nullptr && IsValidSid (owner))
        {
            const auto* bytes = static_cast<const unsigned char*> (owner);
            sid.assign (bytes, bytes + GetLengthSid (owner));
        }
        if (descriptor != nullptr)
            LocalFree (descriptor);
        return sid;
    }

    /** The user of the pipe's client, from its identification token: this works for an elevated
        client too, whose process a normal one may not look into. Empty when it cannot be had. */
    SidBytes userOfClient (HANDLE pipe)
    {
        if (! ImpersonateNamedPipeClient (pipe))
            return {};
        SidBytes sid;
        HANDLE token = nullptr;
        if (OpenThreadToken (GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        {
            DWORD size = 0;
            GetTokenInformation (token, TokenUser, nullptr, 0, &size);
            std::vector<unsigned char> buffer (size > 0 ? size : 1);
            if (size > 0 && GetTokenInformation (token, TokenUser, buffer.data(), size, &size))
            {
                const PSID user = reinterpret_cast<TOKEN_USER*> (buffer.data())->User.Sid;
                if (IsValidSid (user))
                    sid.assign (static_cast<const unsigned char*> (user), static_cast<const unsigned char*> (user) + GetLengthSid (user));
            }
            CloseHandle (token);
        }
        RevertToSelf();
        return sid;
    }

    juce::String sidText (const SidBytes& sid)
    {
        wchar_t* text = nullptr;
        if (sid.empty() || ! ConvertSidToStringSidW (const_cast<unsigned char*> (sid.data()), &text))
            return {};
        const juce::String result (text);
        LocalFree (text);
        return result;
    }

    SidBytes sidFromText (const juce::String& text)
    {
        PSID sid = nullptr;
        if (! ConvertStringSidToSidW (text.toWideCharPointer(), &sid))
            return {};
        const auto* bytes = static_cast<const unsigned char*> (sid);
        SidBytes result (bytes, bytes + GetLengthSid (sid));
        LocalFree (sid);
        return result;
    }

    bool sameSid (const SidBytes& a, const SidBytes& b)
    {
        return ! a.empty() && ! b.empty()
               && EqualSid (const_cast<unsigned char*> (a.data()), const_cast<unsigned char*> (b.data()));
    }

    /** Whether a pipe just made is the only instance of its name and no other can be added: a
        pipe someone else made first, which the system may let us join anyway (Wine ignores the
        first-instance flag), has their instance too, or room for more. */
    bool isOnlyInstance (HANDLE pipe)
    {
        DWORD maxInstances = 0, instances = 0;
        return GetNamedPipeInfo (pipe, nullptr, nullptr, nullptr, &maxInstances) && maxInstances == 1
               && GetNamedPipeHandleStateW (pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances == 1;
    }

    /** Owned by the user, every access for the user and for nobody else, none inherited; at
        medium integrity, so that an elevated start's lock and pipe are open to the same user's
        normal start (an elevated program's objects are otherwise at high integrity, and closed
        to a normal one). Without the label where the system cannot parse it. */
    class OwnerOnlySecurity
    {
    public:
        explicit OwnerOnlySecurity (const juce::String& sid)
        {
            const auto sddl = "O:" + sid + "D:P(A;;GA;;;" + sid + ")";
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW ((sddl + "S:(ML;;NW;;;ME)").toWideCharPointer(), SDDL_REVISION_1,
                                                                      &m_descriptor, nullptr)
                || ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl.toWideCharPointer(), SDDL_REVISION_1,
                                                                         &m_descriptor, nullptr))
            {
                m_attributes.nLength = sizeof (m_attributes);
                m_attributes.lpSecurityDescriptor = m_descriptor;
                m_attributes.bInheritHandle = FALSE;
            }
        }
        ~OwnerOnlySecurity() { if (m_descriptor != nullptr) LocalFree (m_descriptor); }

        SECURITY_ATTRIBUTES* get() { return m_descriptor != nullptr ? &m_attributes : nullptr; }

    private:
        PSECURITY_DESCRIPTOR m_descriptor = nullptr;
        SECURITY_ATTRIBUTES m_attributes {};
    };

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

void MainInstanceLink::closeChannel()
{
    if (m_listenFd != -1)
        CloseHandle (handleOf (m_listenFd));
    if (m_lockFd != -1)
        CloseHandle (handleOf (m_lockFd));
}

juce::StringArray MainInstanceLink::findLinkFolders (const Places&, juce::String& reason)
{
    // Named pipes live in the system's own namespace, not in a folder anyone could prepare.
    reason.clear();
    return { "\\\\.\\pipe" };
}

MainInstanceLink::Start MainInstanceLink::claimOrHandOver (const juce::String& commandLine, juce::String& message)
{
    juce::String why;
    const auto ownSid = userOfProcess (GetCurrentProcess(), why);
    const auto user = sidText (ownSid);
    if (user.isEmpty())
    {
        message = "this program's user: " + why;
        return Start::noLink;
    }
    const auto trusted = m_trustedUser.isEmpty() ? ownSid : sidFromText (m_trustedUser);
    m_socketPath = "\\\\.\\pipe\\" + m_name + "-" + juce::String ((int) sessionId()) + "-" + user;
    OwnerOnlySecurity security (user);
    if (security.get() == nullptr)
    {
        message = "no security descriptor for " + user + " (error " + juce::String ((int) GetLastError()) + ")";
        return Start::noLink;
    }

    // The lock's existence is what counts, so waiting on it is all we ask. One we may not open
    // at all is there too: an older updater's, made elevated; the pipe's owner decides below
    // whether it is this user's.
    const auto lockName = "Local\\" + m_name + "-" + user;
    const HANDLE lock = CreateMutexExW (security.get(), lockName.toWideCharPointer(), 0, SYNCHRONIZE);
    const DWORD lockError = GetLastError();
    if (lock == nullptr && lockError != ERROR_ACCESS_DENIED)
    {
        message = lockName + ": error " + juce::String ((int) lockError);
        return Start::noLink;
    }

    if (lock != nullptr && lockError != ERROR_ALREADY_EXISTS)
    {
        m_lockFd = fieldOf (lock);
        // The pipe exists from now on, so a start that comes before listening begins waits in
        // the pipe instead of finding nothing.
        HANDLE pipe = CreateNamedPipeW (m_socketPath.toWideCharPointer(),
                                        PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                        1, maxMessage, maxMessage, 0, security.get());
        juce::String taken;
        if (pipe == INVALID_HANDLE_VALUE)
            taken = " (error " + juce::String ((int) GetLastError()) + ")";
        else if (! isOnlyInstance (pipe))
        {
            CloseHandle (pipe);
            pipe = INVALID_HANDLE_VALUE;
            taken = " (with instances of its own)";
        }
        if (pipe == INVALID_HANDLE_VALUE)
        {
            // Someone else has the pipe's name: this start has the lock but cannot be reached,
            // and a later one, finding the pipe served by a stranger, opens its own window.
            message = m_socketPath + ": held by another program" + taken + "; later starts cannot reach this one";
            return Start::first;
        }
        m_listenFd = fieldOf (pipe);
        return Start::first;
    }
    if (lock != nullptr)
        CloseHandle (lock);

    // Another instance of this user's session runs: hand over to it. Identification only: the
    // server may learn who we are, never act as us.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 10 && pipe == INVALID_HANDLE_VALUE; ++attempt)
    {
        pipe = CreateFileW (m_socketPath.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW (m_socketPath.toWideCharPointer(), answerTimeoutMs);
        else if (error == ERROR_FILE_NOT_FOUND)
            Sleep (200);   // the running instance is between two hand-overs, or just starting
        else
            break;
    }
    if (pipe == INVALID_HANDLE_VALUE)
    {
        message = "the running instance does not answer at " + m_socketPath + " (error " + juce::String ((int) GetLastError()) + ")";
        return Start::noLink;
    }

    // Before anything is sent or believed: whose process serves the pipe.
    ULONG serverId = 0;
    if (! GetNamedPipeServerProcessId (pipe, &serverId))
    {
        message = m_socketPath + ": the program serving it cannot be told (error " + juce::String ((int) GetLastError()) + ")";
        CloseHandle (pipe);
        return Start::noLink;
    }
    // The pipe's owner is the user who made it, elevated or not; a process a normal start may
    // not look into (an elevated one) is known by it alone.
    auto server = ownerOf (pipe);
    if (! sameSid (server, trusted))
        server = userOfProcessId (serverId, why);
    if (! sameSid (server, trusted))
    {
        message = m_socketPath + " is served by another user's program (process " + juce::String ((int) serverId) + ", "
                  + (server.empty() ? why : "user " + sidText (server)) + ")";
        CloseHandle (pipe);
        return Start::noLink;
    }

    // The running window may then come to the front: Windows lets only the program the user
    // is working with, this start, hand that right on.
    AllowSetForegroundWindow (serverId);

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

    return takeAnswer (answered ? juce::String::fromUTF8 (reply, (int) done) : juce::String(), message);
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

void MainInstanceLink::wakeListener()
{
    // Its waits look at the stop every pollMs.
}

void MainInstanceLink::run()
{
    const HANDLE pipe = handleOf (m_listenFd);
    const HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return;
    const auto shouldStop = [this] { return threadShouldExit(); };
    juce::String reason;
    const auto ownSid = userOfProcess (GetCurrentProcess(), reason);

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

        // The pipe admits only this user; its clients are checked all the same.
        ULONG clientId = 0;
        if (connected && ! sameSid (userOfClient (pipe), ownSid)
            && ! (GetNamedPipeClientProcessId (pipe, &clientId) && sameSid (userOfProcessId (clientId, reason), ownSid)))
        {
            ++m_shared->refused;
            connected = false;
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
    // Taken before the answer goes out: a start that has its answer is already counted and its
    // call already queued, so it cannot land after a queued call has run and post a second one.
    takeHandOver (finishing);
    auto reply = answerText ((int) GetCurrentProcessId(), finishing).toStdString();
    if (! transfer (pipe, event, false, reply.data(), (DWORD) reply.size(), done, answerTimeoutMs))
        return;
    // Until the peer has read the answer and gone: disconnecting earlier would drop it.
    char rest[16];
    transfer (pipe, event, true, rest, sizeof (rest), done, answerTimeoutMs);
}
