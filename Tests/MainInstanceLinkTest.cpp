// The single-instance link: the first start holds it, a later one hands over and learns which
// process took it, hand-overs are merged while one waits, and another user can neither reach
// it, nor flood it, nor take the start away by making our folder first.
#include "LaterStarts.h"
#include "MainInstanceLink.h"
#include "MessagePump.h"
#include "ScopedEnvironment.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    constexpr uid_t nobody = 65534;

    /** Runs action in a child process that has become the user nobody; its exit status, or -1
        when this process cannot change user (it is not root). */
    int runAsNobody (const std::function<int()>& action)
    {
        if (geteuid() != 0)
            return -1;
        const pid_t child = fork();
        if (child < 0)
            return -1;
        if (child == 0)
        {
            if (setgid (nobody) != 0 || setuid (nobody) != 0)
                _exit (100);
            _exit (action());
        }
        int status = 0;
        waitpid (child, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 200;
    }

    int connectTo (const juce::String& path)
    {
        const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy (addr.sun_path, path.toRawUTF8(), sizeof (addr.sun_path) - 1);
        if (connect (fd, (const sockaddr*) &addr, sizeof (addr)) != 0)
        {
            const int saved = errno;
            ::close (fd);
            errno = saved;
            return -1;
        }
        return fd;
    }

    class MainInstanceLinkTest : public ::testing::Test
    {
    protected:
        // The link's places of this test: <tmp>/run-user/<uid> as the user's runtime folder, and
        // <tmp>/shared-tmp as the shared temporary folder.
        void SetUp() override
        {
            ASSERT_TRUE (tmp.isValid());
            const auto runtimeRoot = tmp.getFile().getChildFile ("run-user");
            sharedTemporary = tmp.getFile().getChildFile ("shared-tmp");
            runtime = runtimeRoot.getChildFile (juce::String ((int) getuid()));
            ASSERT_TRUE (runtime.createDirectory().wasOk());
            ASSERT_TRUE (sharedTemporary.createDirectory().wasOk());
            ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
            places.runtimeRoot = runtimeRoot.getFullPathName();
            places.sharedTemporary = sharedTemporary.getFullPathName();
        }

        juce::String socketPath() const { return runtime.getChildFile ("KVXUpdateTest.socket").getFullPathName(); }

        testkit::TemporaryFolder tmp { "kvx-instance-link" };
        juce::File runtime, sharedTemporary;
        MainInstanceLink::Places places;
        std::atomic<int> handOvers { 0 };
    };
}

TEST_F (MainInstanceLinkTest, SecondStartHandsOverAndLearnsWhichProcessTookIt)
{
    MainInstanceLink first ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (first.startListening ([this] { ++handOvers; }));

    MainInstanceLink second ("KVXUpdateTest", places);
    ASSERT_EQ (second.claimOrHandOver ("/some/file.upd --anything", message), MainInstanceLink::Start::handedOver) << message;
    EXPECT_EQ (second.getRunningInstance().processId, (int) getpid());
    EXPECT_FALSE (second.getRunningInstance().finishingUpdate);
    EXPECT_TRUE (testkit::pumpUntil ([this] { return handOvers.load() == 1; }));

    // Once the window is gone and an update finishes, a start is told so and nothing is queued.
    first.setFinishingUpdate (true);
    MainInstanceLink third ("KVXUpdateTest", places);
    ASSERT_EQ (third.claimOrHandOver ("", message), MainInstanceLink::Start::handedOver) << message;
    EXPECT_TRUE (third.getRunningInstance().finishingUpdate);
    testkit::pumpFor (200);
    EXPECT_EQ (handOvers.load(), 1);
}

// A program that connects and then says nothing holds the link's listener in its answer; the
// link that closes meanwhile (the window's program is ending) drops it at once and answers
// nothing, instead of waiting out the client first and holding up the program's end.
TEST_F (MainInstanceLinkTest, ALinkThatClosesDropsAClientThatSaysNothing)
{
    // The sockets this process holds: the listener takes the client's connection when one more
    // appears beside the client's own.
    auto socketsHeld = []
    {
        int count = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*",
                                                                juce::File::findFilesAndDirectories))
        {
            char target[256] = {};
            const auto n = ::readlink (entry.getFile().getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
            if (n > 0 && std::strncmp (target, "socket:", 7) == 0)
                ++count;
        }
        return count;
    };

    auto link = std::make_unique<MainInstanceLink> ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (link->claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (link->startListening ([this] { ++handOvers; }));
    const int before = socketsHeld();

    const int silent = connectTo (socketPath());
    ASSERT_GE (silent, 0) << std::strerror (errno);
    ASSERT_TRUE (testkit::pumpUntil ([&] { return socketsHeld() >= before + 2; })) << "the link never took the connection";

    link.reset();

    pollfd p { silent, POLLIN, 0 };
    ASSERT_EQ (poll (&p, 1, 30000), 1) << "the closed link left the connection open";
    char reply[256];
    EXPECT_EQ (::recv (silent, reply, sizeof (reply), 0), 0) << "a closing link answered";
    ::close (silent);
    EXPECT_EQ (handOvers.load(), 0);
}

// A connection that says nothing is no start (a start says its line at once): it is dropped
// unanswered after a short while, brings nothing forward, and a start meanwhile is answered.
TEST_F (MainInstanceLinkTest, AConnectionThatSaysNothingIsDroppedUnanswered)
{
    MainInstanceLink link ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (link.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (link.startListening ([this] { ++handOvers; }));

    const int silent = connectTo (socketPath());
    ASSERT_GE (silent, 0) << std::strerror (errno);
    MainInstanceLink later ("KVXUpdateTest", places);
    EXPECT_EQ (later.claimOrHandOver ("", message), MainInstanceLink::Start::handedOver) << message;

    pollfd p { silent, POLLIN, 0 };
    ASSERT_EQ (poll (&p, 1, 30000), 1) << "the silent connection was kept";
    char reply[256];
    EXPECT_EQ (::recv (silent, reply, sizeof (reply), 0), 0) << "a silent connection was answered";
    ::close (silent);
    EXPECT_EQ (link.getAcceptedCount(), 1);
}

// A start checks whose process listens before it sends anything: one that trusts another user
// (here: anyone but us) takes our own running instance for a stranger's and goes on alone.
TEST_F (MainInstanceLinkTest, AStartHandsNothingToAnInstanceOfAnotherUser)
{
    MainInstanceLink first ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (first.startListening ([this] { ++handOvers; }));

    MainInstanceLink wary ("KVXUpdateTest", places);
    wary.setTrustedUser (juce::String ((int) getuid() + 1));
    EXPECT_EQ (wary.claimOrHandOver ("", message), MainInstanceLink::Start::noLink);
    EXPECT_EQ (message, socketPath() + " is held by another user");
    EXPECT_EQ (wary.getRunningInstance().processId, 0);

    MainInstanceLink trusting ("KVXUpdateTest", places);
    trusting.setTrustedUser (juce::String ((int) getuid()));
    EXPECT_EQ (trusting.claimOrHandOver ("", message), MainInstanceLink::Start::handedOver) << message;
}

TEST_F (MainInstanceLinkTest, TheLockIsFreedWithTheInstanceAndAStaleSocketIsReplaced)
{
    juce::String message;
    {
        MainInstanceLink first ("KVXUpdateTest", places);
        ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
        ASSERT_TRUE (first.startListening ([] {}));
    }
    // A socket file left behind, as by a crash, does not make a later start hand over to nobody.
    ASSERT_TRUE (juce::File (socketPath()).replaceWithText ("stale"));
    MainInstanceLink next ("KVXUpdateTest", places);
    ASSERT_EQ (next.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    EXPECT_TRUE (next.startListening ([] {}));
}

// With nobody connected the listener sleeps without a timeout, so the link's end must wake it:
// one that had to wait out its stop limit (4 s) would be a window that ends late.
TEST_F (MainInstanceLinkTest, AListenerAsleepWithNobodyConnectedStopsAtOnceWhenTheLinkCloses)
{
    auto link = std::make_unique<MainInstanceLink> ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (link->claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (link->startListening ([] {}));
    juce::Thread::sleep (200);   // well into its wait
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    link.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 2000.0) << "the listener was not woken to stop";
}

// A burst of starts while the message thread is busy queues one call, not one per start.
TEST_F (MainInstanceLinkTest, HandOversWhileOneIsPendingAreMerged)
{
    MainInstanceLink first ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (first.startListening ([this] { ++handOvers; }));

    constexpr int starts = 200;
    for (int i = 0; i < starts; ++i)
    {
        MainInstanceLink later ("KVXUpdateTest", places);
        ASSERT_EQ (later.claimOrHandOver (juce::String::repeatedString ("x", 4000), message),
                   MainInstanceLink::Start::handedOver) << message;
    }
    EXPECT_EQ (first.getAcceptedCount(), starts);
    EXPECT_TRUE (testkit::pumpUntil ([this] { return handOvers.load() >= 1; }));
    testkit::pumpFor (300);
    EXPECT_EQ (handOvers.load(), 1);
}

// Another user cannot reach the link in its private folder; opened up on purpose, the link still
// drops every connection of theirs, however many, and ours go on working.
TEST_F (MainInstanceLinkTest, AnotherUserCanNeitherReachNorFloodTheLink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user (nobody) against the link";

    MainInstanceLink first ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (first.startListening ([this] { ++handOvers; }));
    const auto path = socketPath();

    ASSERT_EQ (chmod (tmp.getFile().getFullPathName().toRawUTF8(), 0755), 0);
    EXPECT_EQ (runAsNobody ([&] { return connectTo (path) < 0 && errno == EACCES ? 0 : 1; }), 0)
        << "nobody reached the socket in the private folder";

    // Folder and socket opened to everyone: only the sender check is left.
    ASSERT_EQ (chmod (tmp.getFile().getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (chmod (path.toRawUTF8(), 0666), 0);
    constexpr int flood = 2000;
    EXPECT_EQ (runAsNobody ([&]
    {
        const std::string junk (4096, 'j');
        for (int i = 0; i < flood; ++i)
        {
            const int fd = connectTo (path);
            if (fd < 0)
                return 1;
            (void) ! ::send (fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            char reply[64];
            // The link closes the connection without a word.
            const bool answered = ::recv (fd, reply, sizeof (reply), 0) > 0;
            ::close (fd);
            if (answered)
                return 2;
        }
        return 0;
    }), 0);
    EXPECT_TRUE (testkit::pumpUntil ([&] { return first.getRefusedCount() == flood; }));
    testkit::pumpFor (200);
    EXPECT_EQ (handOvers.load(), 0);
    EXPECT_EQ (first.getAcceptedCount(), 0);

    // Closed again (a start only uses a private folder), our own hand-over still works.
    ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
    MainInstanceLink ours ("KVXUpdateTest", places);
    ASSERT_EQ (ours.claimOrHandOver ("", message), MainInstanceLink::Start::handedOver) << message;
    EXPECT_TRUE (testkit::pumpUntil ([this] { return handOvers.load() == 1; }));
}

// Without a runtime folder the link goes to a folder of ours in the shared temporary folder. One
// that another user made first is not used: that start goes on alone (it opens its own window).
TEST_F (MainInstanceLinkTest, AFolderAnotherUserMadeFirstIsNotUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user (nobody) who makes the folder first";

    ASSERT_TRUE (runtime.deleteRecursively());
    ASSERT_EQ (chmod (sharedTemporary.getFullPathName().toRawUTF8(), 01777), 0);
    ASSERT_EQ (chmod (tmp.getFile().getFullPathName().toRawUTF8(), 0755), 0);
    const auto ours = sharedTemporary.getChildFile ("kvx-updater-" + juce::String ((int) getuid()));

    ASSERT_EQ (runAsNobody ([&] { return mkdir (ours.getFullPathName().toRawUTF8(), 0777) == 0 ? 0 : 1; }), 0);
    MainInstanceLink link ("KVXUpdateTest", places);
    juce::String message;
    EXPECT_EQ (link.claimOrHandOver ("", message), MainInstanceLink::Start::noLink);
    EXPECT_EQ (message, ours.getFullPathName() + " belongs to another user");

    // With a runtime folder of ours the start is the first all the same, and says whom it
    // cannot meet.
    {
        ASSERT_TRUE (runtime.createDirectory().wasOk());
        ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
        MainInstanceLink withRuntime ("KVXUpdateTest", places);
        EXPECT_EQ (withRuntime.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
        EXPECT_EQ (message, ours.getFullPathName() + " belongs to another user; a start that finds no runtime folder of the "
                            "user's cannot reach this one");
    }
    std::error_code error;
    ASSERT_GT (std::filesystem::remove_all (runtime.getFullPathName().toStdString(), error), 0u) << error.message();

    // Our own folder, made by us, is used and kept private.
    ASSERT_TRUE (ours.deleteRecursively());
    MainInstanceLink again ("KVXUpdateTest", places);
    EXPECT_EQ (again.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    struct stat st {};
    ASSERT_EQ (lstat (ours.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

// A runtime folder that is not ours or not private is passed over for the fallback.
TEST_F (MainInstanceLinkTest, ARuntimeFolderOpenToOthersIsPassedOver)
{
    ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0777), 0);
    juce::String reason;
    EXPECT_EQ (MainInstanceLink::findLinkFolders (places, reason),
               juce::StringArray (sharedTemporary.getChildFile ("kvx-updater-" + juce::String ((int) getuid())).getFullPathName()));
}

// The user's runtime folder comes with a login session and goes with the last one, so it may
// appear or go while a window runs (started from cron or ssh before a login, or kept after a
// logout); a later start meets that window all the same. Table of what the runtime folder does
// between the two starts.
TEST_F (MainInstanceLinkTest, AStartMeetsTheWindowWhenTheRuntimeFolderComesOrGoesMeanwhile)
{
    enum class Runtime { thereAtBoth, appears, goes };
    for (const auto runtimeFolder : { Runtime::thereAtBoth, Runtime::appears, Runtime::goes })
    {
        SCOPED_TRACE (runtimeFolder == Runtime::thereAtBoth ? "there at both starts"
                      : runtimeFolder == Runtime::appears   ? "appears between the starts"
                                                            : "goes between the starts");
        handOvers = 0;
        if (runtimeFolder == Runtime::appears)
            ASSERT_TRUE (runtime.deleteRecursively());
        else
        {
            ASSERT_TRUE (runtime.createDirectory().wasOk());
            ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
        }

        MainInstanceLink first ("KVXUpdateTest", places);
        juce::String message;
        ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
        ASSERT_TRUE (first.startListening ([this] { ++handOvers; }));

        if (runtimeFolder == Runtime::appears)
        {
            // As logind makes it at a login: a new, empty folder of the user's.
            ASSERT_TRUE (runtime.createDirectory().wasOk());
            ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
        }
        else if (runtimeFolder == Runtime::goes)
        {
            // With the window's lock and socket in it (which the toolkit's deletion passes over).
            std::error_code error;
            ASSERT_GT (std::filesystem::remove_all (runtime.getFullPathName().toStdString(), error), 0u) << error.message();
        }

        for (int start = 0; start < 2; ++start)
        {
            MainInstanceLink later ("KVXUpdateTest", places);
            ASSERT_EQ (later.claimOrHandOver ("", message), MainInstanceLink::Start::handedOver) << "start " << start << ": " << message;
            EXPECT_EQ (later.getRunningInstance().processId, (int) getpid());
        }
        EXPECT_TRUE (testkit::pumpUntil ([this] { return handOvers.load() >= 1; }));
        EXPECT_EQ (first.getAcceptedCount(), 2);
    }
}

// Two starts of the same user meet whatever their environments say: one with a runtime folder
// of its own in XDG_RUNTIME_DIR and another temporary folder, one with neither. Table of the
// places the user has: a runtime folder, or only the shared temporary one.
TEST_F (MainInstanceLinkTest, StartsWithDifferentEnvironmentsMeet)
{
    const auto elsewhere = tmp.getFile().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_EQ (chmod (elsewhere.getFullPathName().toRawUTF8(), 0700), 0);

    for (const bool hasRuntimeFolder : { true, false })
    {
        SCOPED_TRACE (hasRuntimeFolder ? "with a runtime folder" : "with only the shared temporary folder");
        if (! hasRuntimeFolder)
        {
            ASSERT_TRUE (runtime.deleteRecursively());
        }

        std::unique_ptr<MainInstanceLink> first;
        juce::String message;
        {
            const testkit::ScopedEnvironment xdg ("XDG_RUNTIME_DIR", elsewhere.getFullPathName().toStdString());
            const testkit::ScopedEnvironment tmpdir ("TMPDIR", elsewhere.getFullPathName().toStdString());
            first = std::make_unique<MainInstanceLink> ("KVXUpdateTest", places);
            ASSERT_EQ (first->claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
            ASSERT_TRUE (first->startListening ([this] { ++handOvers; }));
        }
        const testkit::ScopedEnvironment noXdg ("XDG_RUNTIME_DIR", std::nullopt);
        const testkit::ScopedEnvironment otherTmp ("TMPDIR", "/var/tmp");
        MainInstanceLink second ("KVXUpdateTest", places);
        EXPECT_EQ (second.claimOrHandOver ("", message), MainInstanceLink::Start::handedOver) << message;
        EXPECT_EQ (second.getRunningInstance().processId, (int) getpid());
        EXPECT_FALSE (elsewhere.getChildFile ("KVXUpdateTest.lock").exists()) << "the environment chose the folder";
    }
}

// A flood of connections from the same user (silent ones held open, and ones that send junk
// without a line) does not keep a real start from handing over in time, nor from learning who
// runs.
TEST_F (MainInstanceLinkTest, HandOversGetThroughAFloodOfTheUsersOwnConnections)
{
    MainInstanceLink first ("KVXUpdateTest", places);
    juce::String message;
    ASSERT_EQ (first.claimOrHandOver ("", message), MainInstanceLink::Start::first) << message;
    ASSERT_TRUE (first.startListening ([this] { ++handOvers; }));
    const auto path = socketPath();

    std::atomic<bool> stop { false };
    std::atomic<int> opened { 0 };
    std::thread flood ([&]
    {
        std::vector<int> silent;
        const std::string junk (4000, 'j');
        while (! stop.load())
        {
            const int fd = connectTo (path);
            if (fd < 0)
                continue;
            ++opened;
            if (opened.load() % 2 == 0)
            {
                (void) ! ::send (fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close (fd);
            }
            else
                silent.push_back (fd);   // says nothing and stays
            if (silent.size() > 300)
            {
                ::close (silent.front());
                silent.erase (silent.begin());
            }
        }
        for (const int fd : silent)
            ::close (fd);
    });
    ASSERT_TRUE (testkit::pumpUntil ([&] { return opened.load() > 500; })) << "the flood never got going";

    constexpr int starts = 20;
    const int handedOver = testkit::handOversTo ((int) getpid(), starts,
                                                 [this] { return std::make_unique<MainInstanceLink> ("KVXUpdateTest", places); });
    stop.store (true);
    flood.join();
    EXPECT_EQ (handedOver, starts);
    EXPECT_TRUE (testkit::pumpUntil ([this] { return handOvers.load() >= 1; }));
}
