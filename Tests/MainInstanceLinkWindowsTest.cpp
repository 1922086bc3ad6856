// The single-instance link on Windows: a second start hands over to the first; lock and pipe
// admit only the user; and a pipe of our name that someone else serves (made before ours, or
// with the lock as well) gets nothing from a start, which then goes on on its own.
// Wine has one user, so "someone else" is the test itself serving the pipe, with the start told
// to trust another user's SID: the start's check is what refuses it, as the case that trusts our
// own user shows by handing over to the same server.
#include "MainInstanceLink.h"
#include "LaterStarts.h"
#include "MessagePump.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <thread>

namespace
{
    constexpr const char* strangerSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

    juce::String ownSid()
    {
        HANDLE token = nullptr;
        if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
            return {};
        unsigned char buffer[256];
        DWORD size = 0;
        juce::String text;
        wchar_t* sid = nullptr;
        if (GetTokenInformation (token, TokenUser, buffer, sizeof (buffer), &size)
            && ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (buffer)->User.Sid, &sid))
        {
            text = sid;
            LocalFree (sid);
        }
        CloseHandle (token);
        return text;
    }

    DWORD sessionId()
    {
        DWORD session = 0;
        ProcessIdToSessionId (GetCurrentProcessId(), &session);
        return session;
    }

    /** A name no other test (or run) shares: pipe and mutex names are machine-wide. */
    juce::String uniqueName()
    {
        return "KVXLinkTest" + juce::Uuid().toString().substring (0, 12);
    }

    /** The names a start of ours uses; another program could guess them just as easily. */
    juce::String pipeName (const juce::String& app) { return "\\\\.\\pipe\\" + app + "-" + juce::String ((int) sessionId()) + "-" + ownSid(); }
    juce::String lockName (const juce::String& app) { return "Local\\" + app + "-" + ownSid(); }

    /** Another program on our pipe's name: made with the default security, without asking to be
        the first instance, and answering every client as a running instance would. What clients
        send is kept. */
    class SquattingServer
    {
    public:
        explicit SquattingServer (const juce::String& name)
        {
            m_pipe = CreateNamedPipeW (name.toWideCharPointer(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
            m_event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
            if (isValid())
                m_thread = std::thread ([this] { serve(); });
        }

        ~SquattingServer()
        {
            m_stop = true;
            if (m_thread.joinable())
                m_thread.join();
            if (m_event != nullptr)
                CloseHandle (m_event);
            if (m_pipe != INVALID_HANDLE_VALUE)
                CloseHandle (m_pipe);
        }

        bool isValid() const { return m_pipe != INVALID_HANDLE_VALUE && m_event != nullptr; }
        int clients() const { return m_clients.load(); }
        juce::String received() const { const juce::ScopedLock lock (m_lock); return m_received; }

    private:
        /** Waits for an overlapped operation until it ends or the server is stopped. */
        bool wait (OVERLAPPED& overlapped, DWORD& done)
        {
            while (WaitForSingleObject (m_event, 50) == WAIT_TIMEOUT)
                if (m_stop)
                {
                    CancelIo (m_pipe);
                    GetOverlappedResult (m_pipe, &overlapped, &done, TRUE);
                    return false;
                }
            return GetOverlappedResult (m_pipe, &overlapped, &done, FALSE) != FALSE;
        }

        enum class Direction { in, out };

        bool read (void* data, DWORD size, DWORD& done) { return transfer (Direction::in, data, size, done); }
        bool write (void* data, DWORD size, DWORD& done) { return transfer (Direction::out, data, size, done); }

        bool transfer (Direction direction, void* data, DWORD size, DWORD& done)
        {
            OVERLAPPED overlapped {};
            overlapped.hEvent = m_event;
            ResetEvent (m_event);
            done = 0;
            const BOOL now = direction == Direction::in ? ReadFile (m_pipe, data, size, &done, &overlapped)
                                                        : WriteFile (m_pipe, data, size, &done, &overlapped);
            if (now)
                return GetOverlappedResult (m_pipe, &overlapped, &done, TRUE) != FALSE;
            return GetLastError() == ERROR_IO_PENDING && wait (overlapped, done);
        }

        void serve()
        {
            while (! m_stop)
            {
                OVERLAPPED overlapped {};
                overlapped.hEvent = m_event;
                ResetEvent (m_event);
                DWORD done = 0;
                bool connected = ConnectNamedPipe (m_pipe, &overlapped) != FALSE;
                bool cameAndWent = false;
                if (! connected)
                {
                    const DWORD why = GetLastError();
                    connected = why == ERROR_PIPE_CONNECTED || (why == ERROR_IO_PENDING && wait (overlapped, done));
                    cameAndWent = why == ERROR_NO_DATA;   // a client that closed before we looked
                }
                if (connected || cameAndWent)
                    ++m_clients;
                if (! connected)
                {
                    DisconnectNamedPipe (m_pipe);
                    continue;
                }
                char buffer[4096];
                if (read (buffer, sizeof (buffer), done))
                {
                    {
                        const juce::ScopedLock lock (m_lock);
                        m_received += juce::String::fromUTF8 (buffer, (int) done);
                    }
                    char reply[] = "running 4242 window\n";
                    if (write (reply, sizeof (reply) - 1, done))
                        read (buffer, sizeof (buffer), done);   // until the client has gone
                }
                DisconnectNamedPipe (m_pipe);
            }
        }

        HANDLE m_pipe = INVALID_HANDLE_VALUE;
        HANDLE m_event = nullptr;
        std::atomic<bool> m_stop { false };
        std::atomic<int> m_clients { 0 };
        juce::CriticalSection m_lock;
        juce::String m_received;
        std::thread m_thread;
    };
}

TEST (MainInstanceLinkWindows, SecondStartHandsOverAndLearnsWhichProcessTookIt)
{
    const auto app = uniqueName();
    std::atomic<int> handOvers { 0 };
    MainInstanceLink first (app);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    EXPECT_TRUE (message.isEmpty()) << message;
    ASSERT_TRUE (first.startListening ([&handOvers] { ++handOvers; }));

    MainInstanceLink second (app);
    ASSERT_EQ (second.claimOrHandOver ("C:\\some\\file.upd --anything", message), MainInstanceLink::Start::handedOver) << message;
    EXPECT_EQ (second.getRunningInstance().processId, (int) GetCurrentProcessId());
    EXPECT_FALSE (second.getRunningInstance().finishingUpdate);
    EXPECT_TRUE (testkit::pumpUntil ([&handOvers] { return handOvers.load() == 1; }));
    EXPECT_EQ (first.getRefusedCount(), 0);

    // Told outright to trust our own user (by SID), a start hands over just the same.
    first.setFinishingUpdate (true);
    MainInstanceLink third (app);
    third.setTrustedUser (ownSid());
    ASSERT_EQ (third.claimOrHandOver ("", message), MainInstanceLink::Start::handedOver) << message;
    EXPECT_TRUE (third.getRunningInstance().finishingUpdate);
    EXPECT_TRUE (testkit::pumpUntil ([&first] { return first.getAcceptedCount() == 2; }));
}

// Lock and pipe carry a security descriptor of their own: owned by the user, who alone is let
// in. The default one lets everyone read the pipe, and so occupy its only instance.
TEST (MainInstanceLinkWindows, LockAndPipeAdmitOnlyTheUser)
{
    const auto app = uniqueName();
    MainInstanceLink first (app);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;

    PSID user = nullptr;
    ASSERT_TRUE (ConvertStringSidToSidW (ownSid().toWideCharPointer(), &user));
    const HANDLE pipe = CreateFileW (pipeName (app).toWideCharPointer(), GENERIC_READ | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE lock = OpenMutexW (READ_CONTROL, FALSE, lockName (app).toWideCharPointer());
    const std::pair<const char*, HANDLE> objects[] = { { "pipe", pipe }, { "lock", lock } };
    for (const auto& [what, handle] : objects)
    {
        ASSERT_TRUE (handle != nullptr && handle != INVALID_HANDLE_VALUE) << what << ": error " << GetLastError();
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ (GetSecurityInfo (handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &descriptor), (DWORD) ERROR_SUCCESS) << what;
        ASSERT_NE (owner, nullptr) << what;
        EXPECT_TRUE (EqualSid (owner, user)) << what << " is not owned by the user";
        ASSERT_NE (dacl, nullptr) << what << " has no access list: anyone may open it";
        EXPECT_GE (dacl->AceCount, 1) << what;
        for (WORD i = 0; i < dacl->AceCount; ++i)
        {
            ACE_HEADER* ace = nullptr;
            ASSERT_TRUE (GetAce (dacl, i, reinterpret_cast<void**> (&ace))) << what;
            if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE)
            {
                EXPECT_TRUE (EqualSid (&reinterpret_cast<ACCESS_ALLOWED_ACE*> (ace)->SidStart, user))
                    << what << " lets someone other than the user in";
            }
        }
        LocalFree (descriptor);
        CloseHandle (handle);
    }
    LocalFree (user);
}

// An elevated start's objects would be at high integrity, closed to the same user's normal start;
// made at medium integrity (no write up from below medium) they are open to both.
TEST (MainInstanceLinkWindows, LockAndPipeAreAtMediumIntegritySoElevatedAndNormalStartsMeet)
{
    const auto app = uniqueName();
    MainInstanceLink first (app);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;

    PSID medium = nullptr;
    ASSERT_TRUE (ConvertStringSidToSidW (L"S-1-16-8192", &medium));
    const HANDLE pipe = CreateFileW (pipeName (app).toWideCharPointer(), GENERIC_READ | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE lock = OpenMutexW (READ_CONTROL, FALSE, lockName (app).toWideCharPointer());
    const std::pair<const char*, HANDLE> objects[] = { { "pipe", pipe }, { "lock", lock } };
    for (const auto& [what, handle] : objects)
    {
        ASSERT_TRUE (handle != nullptr && handle != INVALID_HANDLE_VALUE) << what << ": error " << GetLastError();
        PACL sacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ (GetSecurityInfo (handle, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl,
                                    &descriptor), (DWORD) ERROR_SUCCESS) << what;
        bool mediumLabel = false;
        for (WORD i = 0; sacl != nullptr && i < sacl->AceCount; ++i)
        {
            ACE_HEADER* ace = nullptr;
            if (GetAce (sacl, i, reinterpret_cast<void**> (&ace)) && ace->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            {
                auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*> (ace);
                mediumLabel = EqualSid (&label->SidStart, medium) && (label->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) != 0;
            }
        }
        EXPECT_TRUE (mediumLabel) << what << " carries no medium integrity label";
        LocalFree (descriptor);
        CloseHandle (handle);
    }
    LocalFree (medium);
}

// Our pipe's name served by someone else: a start sends nothing to it, believes nothing from it,
// and goes on on its own (its own window), with the reason. Trusting our own user instead, the
// same start hands over to that server: the check alone made the difference.
TEST (MainInstanceLinkWindows, APipeServedByAnotherUserIsHandedNothing)
{
    enum class StrangerHolds { thePipe, theLockAndThePipe };
    struct Case { const char* name; StrangerHolds holds; };
    const Case cases[] = {
        { "the pipe made before the first start of ours", StrangerHolds::thePipe },
        { "the lock and the pipe made before any start of ours", StrangerHolds::theLockAndThePipe },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto app = uniqueName();
        SquattingServer stranger (pipeName (app));
        ASSERT_TRUE (stranger.isValid()) << "error " << GetLastError();
        const bool strangerHoldsTheLockToo = c.holds == StrangerHolds::theLockAndThePipe;
        const HANDLE strangersLock = strangerHoldsTheLockToo ? CreateMutexW (nullptr, FALSE, lockName (app).toWideCharPointer()) : nullptr;

        juce::String message;
        std::unique_ptr<MainInstanceLink> first;
        if (! strangerHoldsTheLockToo)
        {
            // The first start gets the lock but not the pipe's name: it never joins the stranger's pipe.
            first = std::make_unique<MainInstanceLink> (app);
            ASSERT_EQ (first->claimOrHandOver ("", message), MainInstanceLink::Start::first);
            EXPECT_TRUE (message.contains (pipeName (app)) && message.contains ("held by another program")) << message;
            EXPECT_FALSE (first->startListening ([] {}));
        }

        MainInstanceLink start (app);
        start.setTrustedUser (strangerSid);
        message.clear();
        EXPECT_EQ (start.claimOrHandOver ("C:\\secret\\path.upd", message), MainInstanceLink::Start::noLink);
        EXPECT_TRUE (message.contains ("is served by another user's program (process " + juce::String ((int) GetCurrentProcessId())))
            << message;
        EXPECT_EQ (start.getRunningInstance().processId, 0);
        // The stranger saw the connection, and nothing came through it.
        EXPECT_TRUE (testkit::pumpUntil ([&stranger] { return stranger.clients() >= 1; }));
        EXPECT_EQ (stranger.received(), juce::String());

        MainInstanceLink trusting (app);
        ASSERT_EQ (trusting.claimOrHandOver ("C:\\secret\\path.upd", message), MainInstanceLink::Start::handedOver) << message;
        EXPECT_EQ (trusting.getRunningInstance().processId, 4242);
        EXPECT_EQ (stranger.received(), juce::String ("C:\\secret\\path.upd\n"));

        if (strangersLock != nullptr)
            CloseHandle (strangersLock);
    }
}

// A flood of connections from the same user (ones that hold the pipe and say nothing, and ones
// that send junk without a line and go) does not keep a real start from handing over.
TEST (MainInstanceLinkWindows, HandOversGetThroughAFloodOfTheUsersOwnConnections)
{
    const auto app = uniqueName();
    MainInstanceLink first (app);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    std::atomic<int> handOvers { 0 };
    ASSERT_TRUE (first.startListening ([&handOvers] { ++handOvers; }));
    const auto name = pipeName (app);

    std::atomic<bool> stop { false };
    std::atomic<int> opened { 0 };
    std::thread flood ([&]
    {
        std::vector<HANDLE> silent;
        const std::string junk (4000, 'j');
        while (! stop.load())
        {
            const HANDLE pipe = CreateFileW (name.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
            if (pipe == INVALID_HANDLE_VALUE)
                continue;
            if (++opened % 2 == 0)
            {
                DWORD done = 0;
                WriteFile (pipe, junk.data(), (DWORD) junk.size(), &done, nullptr);
                CloseHandle (pipe);
            }
            else
                silent.push_back (pipe);   // says nothing and stays
            if (silent.size() > 300)
            {
                CloseHandle (silent.front());
                silent.erase (silent.begin());
            }
        }
        for (const HANDLE pipe : silent)
            CloseHandle (pipe);
    });
    // Held back until the flood has stopped: its thread must be joined whatever happens.
    const bool going = testkit::pumpUntil ([&] { return opened.load() > 20; });
    EXPECT_TRUE (going) << "the flood never got going";

    constexpr int starts = 10;
    const int handedOver = going ? testkit::handOversTo ((int) GetCurrentProcessId(), starts,
                                                         [&app] { return std::make_unique<MainInstanceLink> (app); })
                                 : 0;
    stop.store (true);
    flood.join();
    EXPECT_EQ (handedOver, starts);
    EXPECT_TRUE (testkit::pumpUntil ([&handOvers] { return handOvers.load() >= 1; }));
}
