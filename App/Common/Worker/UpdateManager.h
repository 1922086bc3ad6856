/*
    The update worker: holds the update file, owns the device link, and on its own thread brings
    the controller into update mode, announces the update, streams every flagged image in 62-byte
    data commands and polls until the controller reports completion.
*/
#pragma once

#include "HidHandler.h"
#include "HidInputReceiver.h"
#include "HidPlatform.h"
#include "ResponseEvent.h"
#include "UpdManager.h"
#include "UpdaterOwner.h"
#include "UpdateProtocol.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>

class HidCtrl;

/** What ended a failed update run, for front ends that tell the user which step failed. */
struct UpdateFailure
{
    enum Step
    {
        noStep = 0,      // the run succeeded, or has not ended
        updateFile,      // the update file was not accepted
        modeChange,
        start,
        block,           // a block announcement
        data,            // a data command, or the interim answers after one
        poll             // the completion poll
    };

    enum Kind
    {
        noFailure = 0,
        noAnswer,            // the time limit ran out
        unexpectedAnswer,    // an answer code not accepted at that step
        modeChangeRefused,   // all mode-change attempts used up
        controllerRemoved,   // the controller went away (or came back) during the step
        quit,                // quitUpdate woke the step
        fileNotAccepted,     // the update file was not accepted at construction
        noResources          // the run could not get what it needs (its thread); nothing was sent
    };

    Step step = noStep;
    Kind kind = noFailure;
    int code = 0;            // the answer code (unexpected answers)
    int value = 0;           // its byte 1
    int cpuId = 0;           // block and data steps
    int64_t chunk = 0;       // data step: the chunk (from 0) ...
    int64_t chunks = 0;      // ... of this many
    int limitMs = 0;         // the (scaled) limit that ran out, for noAnswer
    int refusals = 0;        // modeChangeRefused: answers "not changed" ...
    int otherAnswers = 0;    // ... and other answers, among the attempts
    juce::String detail;     // noResources: what could not be had

    /** One line in the user's words, e.g. "no answer from the controller to the data of
        image DSP (chunk 3 of 40) within 180 s". */
    juce::String describe() const;

    /** The failure's kind as a short machine code ("no-answer", "unexpected-answer",
        "mode-change-refused", "controller-removed", "abandoned", "file-rejected", "resources");
        "" for none.
        Scripts and the history key on it; describe() says the rest. */
    const char* reasonCode() const;
};

class UpdateManager : public juce::Thread,
                      public HidHandler,
                      public UpdManager
{
public:
    /** Parses "KVX-520_UP.upd" next to the executable and starts following the controller. */
    explicit UpdateManager (UpdaterOwner* owner);
    /** The same with an update file at any path (the command-line updater's --file). */
    UpdateManager (UpdaterOwner* owner, const juce::File& updateFile);

    /** Stops a running update first (as quitUpdate does), then releases the device link. An
        owner that derives from this class must call quitUpdate() in its own destructor, since
        the worker calls the owner until its thread ends. */
    ~UpdateManager() override;

    /** The address space a run may still take once it has begun: the worker thread's stack
        (the system's default, 8 MiB on Linux) and what the run allocates as it goes, with room. */
    static constexpr size_t memoryNeededForRun = 32u << 20;

    //==============================================================================
    /** Discards any stale signal and starts the update run on the worker thread. When less
        than memoryNeededForRun is left or the system gives no thread, the run ends at once,
        before anything is sent: the updating and the failed status are posted from here, and
        getFailure() says noResources. */
    void startUpdate();
    /** Wakes the worker with answer code 0 and blocks until its thread has ended. */
    void quitUpdate();

    /** The update file was accepted at construction. */
    bool isDeviceValid() const { return m_deviceId != 0; }
    /** 1 (the controller) when the file was accepted, else 0. */
    int getDeviceId() const { return m_deviceId; }
    /** The controller's version in decimal form (215 for 2.15), -1 when none is connected. */
    int getCurrentVersion() const { return m_currentVersion; }
    /** Reads the version from the link; 0 when a controller is connected, -1 when not. */
    int getCurrentVersionFromDevice();
    /** The controller is there but another updater holds it, so it cannot be connected; message
        thread only. */
    bool isControllerInUseElsewhere() const;
    /** The controller the link holds now (path and USB location); an empty path when none. */
    HidPlatform::DeviceInfo getHeldDevice() const;
    /** How many times a controller was taken on its arrival since construction, so that a front
        end can tell one that came back (after its restart) from one that never left; message
        thread. */
    int getArrivalCount() const { return m_arrivals; }

    /** Why the last update run failed (step == noStep after a success); message thread, after
        the final status has arrived. */
    UpdateFailure getFailure() const;

    /** The answer the worker is waiting for at this moment: since when (on
        juce::Time::getMillisecondCounterHiRes) and for at most how long; limitMs is 0 while it
        waits for none. For front ends that say how long a slow controller has been silent; any
        thread. */
    struct AnswerWait
    {
        double sinceMs = 0.0;
        int limitMs = 0;
    };
    AnswerWait getAnswerWait() const;

    /** For a front end whose message thread wakes steadily anyway (the window's frames): the
        controller's reports that wait in a batch for the message thread are delivered within
        this wake-up when due, instead of in one of their own. Message thread. */
    void collectDueReports();

    //==============================================================================
    /** The protocol's encoders, under the names the worker uses. */
    static void setUint16 (unsigned char* out, unsigned short value) { UpdateProtocol::setUint16 (out, value); }
    static void setUint24 (unsigned char* out, unsigned long value) { UpdateProtocol::setUint24 (out, value); }
    static void setSystemVersion (unsigned char* out, int version) { UpdateProtocol::setSystemVersion (out, version); }

    //==============================================================================
    void run() override;

    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;

private:
    void initialiseAfterParse (int parseResult, const juce::File& updateFile);

    void updateDevice();
    int sendUpdateMode();
    bool isAutoUpdateModeSupported();
    int recieveResponse (int milliseconds);
    int recieveProgress();

    /** Where in the run a step is, for the failure record. */
    struct Place
    {
        UpdateFailure::Step step;
        int cpuId = 0;
        int64_t chunk = 0;
        int64_t chunks = 0;
    };
    static constexpr int noTrace = -1;

    /** The steps after the updating status; the run's result. */
    bool runSteps();
    /** Every flagged image, in file order; false at the first that failed. */
    bool sendImages();
    /** The block announcement and the data commands of one image. */
    bool sendImage (const FirmwareInfo& image);
    /** Polls until the controller reports completion; false when a poll failed. */
    bool pollCompletion();

    /** Waits (the limit scaled) for the answer to the request just sent. When none comes, traces
        "no response" with the caller's source line (unless noTrace), records the failure and
        returns false. */
    bool awaitAnswer (int unscaledLimitMs, const Place& where, int traceLine);
    /** Records a limit that ran out; false. */
    bool recordNoAnswer (int unscaledLimitMs, const Place& where);
    /** The answer in hand is not one the step takes: traces "unexpected response" with the
        caller's source line (unless noTrace), records the failure; false. */
    bool rejectAnswer (const Place& where, int traceLine);

    /** Sends one request; reports still unread from before it are discarded first. */
    void sendRequest (unsigned char* request);
    void discardUnreadReports();

    /** A report on the thread that received it: handed to the waiting worker at once while the
        early road is armed; true when it was (the message thread's copy may then wait). */
    bool inputReceived (const unsigned char* data, size_t length, uint64_t sequence);
    /** Message thread: arms the early road while a run waits for answers and the owner shows the
        update, once the message thread has handed on every report received so far (so that no
        report still on its way there is overtaken); disarms it otherwise. handledSequence: the
        report just handed on, 0 for none. */
    void updateEarlyDelivery (uint64_t handledSequence);
    /** Closes the early road; the reports it took that still wait for the message thread are
        handed on at once. */
    void disarmEarlyDelivery (bool runEnds);
    const char* modelName() const;
    void clearResponseAndWake();
    /** Records the first failure of the run; later ones (the poll after a failed image) do not
        overwrite it. Turns an answer code 0 into the event that caused it. */
    void fail (const Place& where, UpdateFailure::Kind kind, int limitMs = 0);

    //==============================================================================
    bool m_updateReady;
    double m_lastPercent;                 // worker thread only
    HidCtrl* m_hidCtrl;
    int m_deviceId;
    int m_currentVersion;                 // message thread only
    int m_arrivals = 0;                   // message thread only
    UpdaterOwner* m_owner;
    // The toolkit's WaitableEvent, but carrying each report's first two bytes with its signal:
    // the hand-over from the device events to the worker is one locked step (see ResponseEvent).
    ResponseEvent m_responseEvent;
    unsigned char m_response[UpdateProtocol::responseBufferSize];   // message thread only
    unsigned char m_answer[2];            // worker thread: bytes 0 and 1 of the answer in hand

    // Why the worker was woken with answer code 0, for the failure line.
    std::atomic<bool> m_removedDuringRun { false };
    std::atomic<bool> m_quitRequested { false };

    // The wait in progress, for getAnswerWait; a reader may see the two from different waits
    // for a moment, which only a display reads.
    std::atomic<double> m_waitSinceMs { 0.0 };
    std::atomic<int> m_waitLimitMs { 0 };

    juce::CriticalSection m_failureLock;
    UpdateFailure m_failure;              // guarded by m_failureLock

    // The early road of the answers (see HidInputReceiver): a report wakes the worker from the
    // thread that received it, instead of waiting its turn on a message thread that may be busy.
    // The message thread still hands on every report; the sequence numbers drop the second copy.
    struct EarlyInput : public HidInputReceiver
    {
        explicit EarlyInput (UpdateManager& o) : owner (o) {}
        bool hidInputReceived (const unsigned char* data, size_t length, uint64_t sequence) override
        {
            return owner.inputReceived (data, length, sequence);
        }
        UpdateManager& owner;
    };
    /** Asks the message thread to decide on arming once the updating status has been posted. */
    struct EarlyGate : public juce::AsyncUpdater
    {
        explicit EarlyGate (UpdateManager& o) : owner (o) {}
        ~EarlyGate() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { owner.updateEarlyDelivery (0); }
        UpdateManager& owner;
    };
    std::mutex m_earlyLock;               // every field below
    bool m_runWaiting = false;            // from startUpdate until the final status or a quit
    bool m_earlyArmed = false;
    uint64_t m_lastReceived = 0;          // the newest report its receiving thread saw
    uint64_t m_lastHandedOn = 0;          // the newest the message thread has handed on
    EarlyInput m_earlyInput { *this };
    EarlyGate m_earlyGate { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateManager)
};
