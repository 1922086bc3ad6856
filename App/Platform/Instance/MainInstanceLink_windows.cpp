/*
    The single-instance link on Windows. The lock is a mutex in the session's own namespace
    (Local\), named after the application and the user's SID: a process of another session cannot
    see it, and the system removes it when its holder ends, however it ends. The channel is a
    named pipe, created with the lock so that a later start can connect at once, named after the
    application, the session and the user's SID. Lock and pipe are made with a security
    descriptor that gives the user, and nobody else, any access, at medium integrity so that an
    elevated and a normal start of one user meet, and the pipe as the first instance of its
    name, so the server never joins a pipe someone else made; the running instance adds the
    others it serves side by side.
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

#include <algorithm>
#include <vector>

namespace
{
    constexpr DWORD maxMessage = 4096;
    constexpr DWORD pollMs = 100;              // how soon the listener notices it should stop
    constexpr DWORD answerTimeoutMs = 2000;    // a peer that says nothing is dropped after this
    constexpr DWORD pipeInstances = 8;         // connections served side by side
    constexpr DWORD crowdedSilenceMs = 50;     // with every instance taken, the longest silent peer beyond this makes room
    constexpr DWORD handOverTimeoutMs = 15000; // how long a start tries to get through to a busy instance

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

    /** Whether a pipe just made is the only instance of its name, made as ours are: a pipe
        someone else made first, which the system may let us join anyway (Wine ignores the
        first-instance flag), has their instance too, or room for another number of them. */
    bool isOnlyInstance (HANDLE pipe)
    {
        DWORD maxInstances = 0, instances = 0;
        return GetNamedPipeInfo (pipe, nullptr, nullptr, nullptr, &maxInstances) && maxInstances == pipeInstances
               && GetNamedPipeHandleStateW (pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances == 1;
    }

    /** Our pipe's flags: one name for this user's instances, messages, local clients only. */
    constexpr DWORD pipeOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    constexpr DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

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
        HANDLE pipe = CreateNamedPipeW (m_socketPath.toWideCharPointer(), pipeOpenMode | FILE_FLAG_FIRST_PIPE_INSTANCE, pipeMode,
                                        pipeInstances, maxMessage, maxMessage, 0, security.get());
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

    // Another instance of this user's session runs: hand over to it. It may be busy with a
    // flood of connections, whose silent ones it drops to make room, so a start that finds every
    // instance taken, or is dropped unanswered, tries again until its deadline.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + handOverTimeoutMs;
    for (;;)
    {
        Start outcome = Start::noLink;
        if (handOverOnce (commandLine, deadline, outcome, message))
            return outcome;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return takeAnswer ({}, message);
        Sleep (20);
    }
}

bool MainInstanceLink::handOverOnce (const juce::String& commandLine, double deadline, Start& outcome, juce::String& message)
{
    outcome = Start::noLink;
    juce::String why;
    const auto trusted = m_trustedUser.isEmpty() ? userOfProcess (GetCurrentProcess(), why) : sidFromText (m_trustedUser);

    // Identification only: the server may learn who we are, never act as us. A pipe that is not
    // there yet (the running instance is just starting) is looked for a little while.
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int missing = 0; pipe == INVALID_HANDLE_VALUE;)
    {
        pipe = CreateFileW (m_socketPath.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        const bool late = juce::Time::getMillisecondCounterHiRes() > deadline;
        if (error == ERROR_PIPE_BUSY && ! late)
            Sleep (1);   // an instance comes free at any moment; one who waits to be told loses it to a flood
        else if (error == ERROR_FILE_NOT_FOUND && ++missing < 10 && ! late)
            Sleep (200);
        else
        {
            message = "the running instance does not answer at " + m_socketPath + " (error " + juce::String ((int) error) + ")";
            return true;
        }
    }

    // Before anything is sent or believed: whose process serves the pipe.
    ULONG serverId = 0;
    if (! GetNamedPipeServerProcessId (pipe, &serverId))
    {
        message = m_socketPath + ": the program serving it cannot be told (error " + juce::String ((int) GetLastError()) + ")";
        CloseHandle (pipe);
        return true;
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
        return true;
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

    if (! answered || done == 0)
    {
        message = "no answer";
        return false;   // dropped unanswered: busy, or ending
    }
    outcome = takeAnswer (juce::String::fromUTF8 (reply, (int) done), message);
    return true;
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
    // Several instances of the pipe, each taking a client and reading it as it speaks, so that
    // a start is answered as soon as it has said its line however many others of the same user
    // hold the other instances. A client that says nothing is dropped after a while, and sooner
    // when every instance is taken: the one silent longest makes room. A start that is dropped
    // tries again.
    juce::String reason;
    const auto ownSid = userOfProcess (GetCurrentProcess(), reason);
    OwnerOnlySecurity security (sidText (ownSid));

    enum class Stage { idle, connecting, reading, writing, draining };
    struct Slot
    {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        bool ours = false;   // made here, closed here; the first is the link's own
        OVERLAPPED overlapped {};
        Stage stage = Stage::idle;
        DWORD since = 0;
        std::vector<char> buffer = std::vector<char> (maxMessage);
        std::string reply;
    };
    std::vector<Slot> slots (pipeInstances);
    slots[0].pipe = handleOf (m_listenFd);
    for (DWORD i = 1; i < pipeInstances && security.get() != nullptr; ++i)
    {
        slots[i].pipe = CreateNamedPipeW (m_socketPath.toWideCharPointer(), pipeOpenMode, pipeMode, pipeInstances, maxMessage,
                                          maxMessage, 0, security.get());
        slots[i].ours = slots[i].pipe != INVALID_HANDLE_VALUE;
    }
    for (auto& slot : slots)
        slot.event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    slots.erase (std::remove_if (slots.begin(), slots.end(), [] (const Slot& slot)
                 {
                     const bool unusable = slot.pipe == INVALID_HANDLE_VALUE || slot.event == nullptr;
                     if (unusable && slot.event != nullptr)
                         CloseHandle (slot.event);
                     if (unusable && slot.ours)
                         CloseHandle (slot.pipe);
                     return unusable;
                 }), slots.end());

    // Starts an overlapped operation on the slot: true when it ended at once (result in ok).
    const auto begin = [] (Slot& slot, Stage stage, BOOL started, bool& ok)
    {
        slot.stage = stage;
        slot.since = GetTickCount();
        const DWORD error = GetLastError();
        ok = started != FALSE || error == ERROR_MORE_DATA || (stage == Stage::connecting && error == ERROR_PIPE_CONNECTED);
        return ok || error != ERROR_IO_PENDING;
    };
    const auto prepare = [] (Slot& slot)
    {
        slot.overlapped = {};
        slot.overlapped.hEvent = slot.event;
        ResetEvent (slot.event);
        return &slot.overlapped;
    };
    const auto drop = [] (Slot& slot)
    {
        if (slot.stage != Stage::idle && slot.stage != Stage::connecting)
            DisconnectNamedPipe (slot.pipe);
        slot.stage = Stage::idle;
    };
    const auto cancel = [&drop] (Slot& slot)
    {
        DWORD done = 0;
        CancelIoEx (slot.pipe, &slot.overlapped);
        GetOverlappedResult (slot.pipe, &slot.overlapped, &done, TRUE);
        if (slot.stage == Stage::connecting)
            DisconnectNamedPipe (slot.pipe);
        drop (slot);
    };

    // Moves the slot on from the end of its stage's operation (ok: it succeeded) until it waits
    // for one again or is free.
    const auto advance = [&] (Slot& slot, bool ok)
    {
        for (;;)
        {
            bool now = false;
            if (slot.stage == Stage::connecting)
            {
                // The pipe admits only this user; its clients are checked all the same.
                ULONG clientId = 0;
                if (ok && ! sameSid (userOfClient (slot.pipe), ownSid)
                    && ! (GetNamedPipeClientProcessId (slot.pipe, &clientId) && sameSid (userOfProcessId (clientId, reason), ownSid)))
                {
                    ++m_shared->refused;
                    ok = false;
                }
                if (! ok)
                {
                    slot.stage = Stage::reading;   // connected, if only for a moment: disconnect
                    return drop (slot);
                }
                // The command line is read and ignored: a second start only brings the window to the front.
                const BOOL started = ReadFile (slot.pipe, slot.buffer.data(), maxMessage, nullptr, prepare (slot));
                if (! begin (slot, Stage::reading, started, now))
                    return;
            }
            else if (slot.stage == Stage::reading)
            {
                if (! ok)
                    return drop (slot);
                const bool finishing = m_shared->finishing.load();
                // Taken before the answer goes out: a start that has its answer is already counted and its
                // call already queued, so it cannot land after a queued call has run and post a second one.
                takeHandOver (finishing);
                slot.reply = answerText ((int) GetCurrentProcessId(), finishing).toStdString();
                const BOOL started = WriteFile (slot.pipe, slot.reply.data(), (DWORD) slot.reply.size(), nullptr, prepare (slot));
                if (! begin (slot, Stage::writing, started, now))
                    return;
            }
            else if (slot.stage == Stage::writing)
            {
                if (! ok)
                    return drop (slot);
                // Until the peer has read the answer and gone: disconnecting earlier would drop it.
                const BOOL started = ReadFile (slot.pipe, slot.buffer.data(), maxMessage, nullptr, prepare (slot));
                if (! begin (slot, Stage::draining, started, now))
                    return;
            }
            else
                return drop (slot);
            ok = now;
        }
    };

    std::vector<HANDLE> events;
    while (! threadShouldExit())
    {
        for (auto& slot : slots)
            if (slot.stage == Stage::idle)
            {
                bool ok = false;
                if (begin (slot, Stage::connecting, ConnectNamedPipe (slot.pipe, prepare (slot)), ok))
                {
                    if (ok)
                        advance (slot, true);
                    else
                    {
                        DisconnectNamedPipe (slot.pipe);   // a client that came and went: from the start again
                        slot.stage = Stage::idle;
                    }
                }
            }

        events.clear();
        for (const auto& slot : slots)
            events.push_back (slot.event);
        if (events.empty())
        {
            Sleep (pollMs);
            continue;
        }
        WaitForMultipleObjects ((DWORD) events.size(), events.data(), FALSE, pollMs);

        for (auto& slot : slots)
            if (slot.stage != Stage::idle && WaitForSingleObject (slot.event, 0) == WAIT_OBJECT_0)
            {
                DWORD done = 0;
                const bool ok = GetOverlappedResult (slot.pipe, &slot.overlapped, &done, FALSE) != FALSE
                                || GetLastError() == ERROR_MORE_DATA;
                advance (slot, ok);
            }

        // Too long silent, or in the way of others while every instance is taken.
        const DWORD now = GetTickCount();
        Slot* longestSilent = nullptr;
        bool anyFree = false;
        for (auto& slot : slots)
        {
            anyFree = anyFree || slot.stage == Stage::connecting || slot.stage == Stage::idle;
            if (slot.stage == Stage::reading && (longestSilent == nullptr || slot.since < longestSilent->since))
                longestSilent = &slot;
            if (slot.stage != Stage::idle && slot.stage != Stage::connecting && now - slot.since >= answerTimeoutMs)
                cancel (slot);
        }
        if (! anyFree && longestSilent != nullptr && longestSilent->stage == Stage::reading
            && now - longestSilent->since >= crowdedSilenceMs)
            cancel (*longestSilent);
    }

    // A link that is closing answers nothing: the program is ending, and a start that asked
    // goes on by itself when it gets no answer.
    for (auto& slot : slots)
    {
        if (slot.stage != Stage::idle)
            cancel (slot);
        CloseHandle (slot.event);
        if (slot.ours)
            CloseHandle (slot.pipe);
    }
}
