/*
    Keeps the updater to one window per user: the first start holds a lock and listens on a
    local channel, and a later start hands over to it (the running window comes to the front)
    and ends. Both live in a folder that only the user can reach, and every message's sender is
    checked, so another user can neither block a start, nor receive its hand-over, nor flood the
    running window. The toolkit's own single-instance lock is a machine-wide file that anyone
    can create and lock; it is not used.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class MainInstanceLink : private juce::Thread
{
public:
    enum class Start
    {
        first,          // no other instance: this one holds the lock and may listen
        handedOver,     // a running instance took the hand-over (see getRunningInstance)
        noLink          // no usable link (see the message): this start goes on on its own
    };

    /** What the running instance said when it took a hand-over. */
    struct RunningInstance
    {
        int processId = 0;
        bool finishingUpdate = false;   // its window is gone; it ends once its update is over
    };

    /** Where the link's folders are looked for, whatever the environment says: the user's
        runtime folder under runtimeRoot (/run/user/UID) when it is theirs and private, and a
        private folder of theirs under sharedTemporary (/tmp/kvx-updater-UID), the fallback.
        The runtime folder comes and goes with the user's login sessions, so a running instance
        holds the link in both, and a start meets it whichever it finds. Unused on Windows,
        whose link is named by the user's SID. The tests name other roots. */
    struct Places
    {
        juce::String runtimeRoot { "/run/user" };
        juce::String sharedTemporary { "/tmp" };
    };

    /** The lock and the channel are named after the application; the link lives in the
        user's own places. */
    explicit MainInstanceLink (const juce::String& applicationName);
    MainInstanceLink (const juce::String& applicationName, Places places);
    /** Stops listening and gives up the lock. */
    ~MainInstanceLink() override;

    /** Takes the lock, or hands commandLine over to the instance that holds it. message says
        what went wrong for noLink. */
    Start claimOrHandOver (const juce::String& commandLine, juce::String& message);

    /** The instance that took the hand-over, after handedOver. */
    RunningInstance getRunningInstance() const noexcept { return m_running; }

    /** After first: takes hand-overs from the same user. onHandOver runs on the message thread;
        while one call is pending, further hand-overs are merged into it. */
    bool startListening (std::function<void()> onHandOver);

    /** Whose running instance a start may hand over to: this process's own user unless set. A
        running instance of anyone else is handed nothing, and the start gets noLink. The tests,
        which have only one user, name another here to see a stranger's instance refused. A uid
        on Linux, a SID in its string form (S-1-5-…) on Windows. */
    void setTrustedUser (const juce::String& user) { m_trustedUser = user; }

    /** What later starts are told: this instance's window is gone and it ends after its update. */
    void setFinishingUpdate (bool finishing) noexcept { m_shared->finishing.store (finishing); }

    /** The folders the link lives in (see Places), in the order a start takes their locks:
        the runtime folder when it is usable, then the fallback when it is. reason says why the
        fallback is not usable (a folder of that name that another user made, a link, a
        group-readable folder); with no folder at all the start has no link. */
    static juce::StringArray findLinkFolders (const Places& places, juce::String& reason);

    /** Hand-overs refused because they came from another user; for the tests. */
    int getRefusedCount() const noexcept { return m_shared->refused.load(); }
    /** Hand-overs taken; for the tests. */
    int getAcceptedCount() const noexcept { return m_shared->accepted.load(); }

private:
    /** A connection of a later start that had not said its line when it was taken, read as
        it comes in until it has. */
    struct Client
    {
        int fd;
        double deadline;   // dropped unanswered by then
        size_t got;
        bool ready;        // the last poll found something to read, or the end
    };

    /** One attempt at handing over to the instance that holds the lock: true with the outcome,
        false when another attempt may do better (the instance starts, is busy or ends). */
    bool handOverOnce (const juce::String& commandLine, double deadline, Start& outcome, juce::String& message);
    void run() override;
    /** Takes up to a batch of connections off the queue; false when none could be had for
        want of descriptors. */
    bool acceptSome (int listenFd, std::vector<Client>& clients);
    /** Reads what a connection has sent so far; true once it has said its line, closed its side
        or filled the limit. broken when it failed. */
    static bool readLine (Client& client, bool& broken);
    /** Answers the connections that have said their line, and drops those silent too long. */
    void serve (std::vector<Client>& clients);
    /** Tells a start that said its line who runs, and takes its hand-over. */
    void answer (int connection);
    /** Gives up the channel and the lock, once the listener has stopped; the system's. */
    void closeChannel();
    /** Wakes the listener from its wait, so that it sees at once that it is to stop; the
        system's (nothing where its waits look at the stop themselves). */
    void wakeListener();

    /** What a later start is told: "running PID window", or "running PID finishing" once this
        instance's window is gone. */
    static juce::String answerText (int processId, bool finishing);
    /** Reads what the running instance answered (empty when it said nothing): handedOver with
        m_running set, or noLink with the message. */
    Start takeAnswer (const juce::String& reply, juce::String& message);
    /** Counts a hand-over that was answered and, unless this instance is finishing, brings the
        window forward on the message thread. */
    void takeHandOver (bool finishing);

    struct Shared
    {
        std::atomic<bool> pending { false };
        std::atomic<bool> finishing { false };
        std::atomic<int> refused { 0 };
        std::atomic<int> accepted { 0 };
        std::function<void()> onHandOver;
    };

    juce::String m_name;
    Places m_places;
    juce::String m_socketPath;
    juce::String m_trustedUser;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeFds[2] { -1, -1 };   // POSIX: a pipe whose byte wakes the listener to stop
    // POSIX: the lock and socket in the fallback folder, held beside those in the runtime
    // folder so that a start that finds no runtime folder meets this instance too.
    juce::String m_fallbackSocketPath;
    int m_fallbackLockFd = -1;
    int m_fallbackListenFd = -1;
    RunningInstance m_running;
    std::shared_ptr<Shared> m_shared;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainInstanceLink)
};
