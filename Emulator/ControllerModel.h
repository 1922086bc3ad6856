/*
    The controller's side of the update protocol, independent of any bus: it takes output
    reports, and emits input reports and attach/detach requests through a small sink. Its clock
    is its own thread, which delivers the answers (after the configured latency), the unsolicited
    status reports of the normal firmware and the timed arrivals, so that hand-over timing between
    threads is exercised for real. The virtual HID bus drives it today; a USB gadget could later.
*/
#pragma once

#include "ClockAlarm.h"
#include "EmulatorOptions.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class ControllerModel
{
public:
    /** Where the controller's output goes; called on the model's clock thread only, one call at
        a time, in the order the controller produced them. */
    class Sink
    {
    public:
        virtual ~Sink() = default;
        virtual void controllerAttached() = 0;
        virtual void controllerDetached() = 0;
        virtual void controllerInputReport (const unsigned char* data, size_t length) = 0;
    };

    explicit ControllerModel (const EmulatorOptions& options);
    ~ControllerModel();

    /** Where to send output; null stops all output (waits for a call in progress to end). */
    void setSink (Sink* sink);
    /** Starts the clock: status reports, the timed arrival. Once. When the system gives no
        thread, the controller stays detached and getStartError() says why. */
    void start();
    /** Why the clock could not start; empty when it runs (or was not started). */
    juce::String getStartError() const;
    /** Stops the clock thread; nothing more reaches the sink. */
    void stop();

    //==============================================================================
    /** One output report from the host (up to 64 bytes, no report-ID byte). False when the
        controller is not attached or the report does not fit; safe from any thread. */
    bool receiveOutputReport (const unsigned char* data, size_t length);

    /** Plugs the controller in or pulls it out by hand, as a person at the desk would. */
    void attach();
    void detach();

    //==============================================================================
    bool isAttached() const;
    bool isUpdateMode() const;
    const EmulatorOptions& getOptions() const { return m_options; }
    /** The USB identity the controller presents. */
    int getVendorId() const;
    int getProductId() const;
    /** The release number it presents now: the options' version until a restart after an
        update (restart=MS) gave it the new one. */
    int getReleaseNumber() const;

    struct RequestCounts
    {
        int mode = 0, start = 0, block = 0, data = 0, poll = 0, other = 0;
    };
    /** Requests seen while attached, by kind (the counts that faults refer to). */
    RequestCounts getRequestCounts() const;
    /** Every image received completely, by CPU id, whether or not its CRC matched; empty when
        the options say not to keep them. */
    std::map<int, juce::MemoryBlock> getReceivedImages() const;
    /** CPU ids of the images whose CRC differed from the announced one, in order. */
    std::vector<int> getCrcFailures() const;

    /** For the benchmark: when a request arrived, or when an answer was due and when the clock
        handed it on. */
    struct Timing
    {
        bool request = false;
        std::chrono::steady_clock::time_point due, at;   // equal for a request
        unsigned char code = 0;
    };
    /** Starts (or stops) keeping the timing of every request and of every report the clock
        sends, up to maxTimings of them. */
    void recordTimings (bool record);
    /** The timings kept since the last call, in the order they happened. */
    std::vector<Timing> takeTimings();
    static constexpr size_t maxTimings = 1 << 20;

    static constexpr int reportSize = 64;
    static constexpr int statusIntervalMs = 100;
    static constexpr int replugDelayMs = 500;
    /** A restart begins this long after the complete answer, as the controller's own reboot would. */
    static constexpr int restartLeavesAfterMs = 200;
    static constexpr unsigned char statusReportId = 0x01;

private:
    using Clock = std::chrono::steady_clock;
    using Report = std::array<unsigned char, reportSize>;

    struct Event
    {
        enum class Kind { report, attach, detach, statusTick };
        Kind kind = Kind::report;
        Report report {};
        uint64_t epoch = 0;          // reports and ticks belong to one attachment
        bool intoUpdateMode = false; // for attach: comes back running its update mode
        int releaseNumber = -1;      // for attach: comes back restarted, with this release number
    };

    struct Session
    {
        bool started = false;
        bool flagged[8] {};
        uint16_t crc[8] {};
        int64_t flaggedTotal = 0;
        int64_t flaggedReceived = 0;
        bool verified[8] {};         // arrived whole, with the announced CRC
        int64_t verifiedSize[8] {};
        int currentCpu = 0;          // 0 when no image is being received
        int64_t currentSize = 0;
        int64_t currentReceived = 0;
        uint16_t currentCrc = 0;     // of the bytes received so far
        std::vector<unsigned char> current;   // the bytes, only when kept or dumped
        int systemVersion = 0;       // of the start command
        bool restartScheduled = false;
    };

    void run();
    /** Queues an event; m_lock held. Marks the clock to be woken when the event is due before
        everything it knew of. */
    void schedule (Clock::time_point when, Event event);
    /** Wakes the clock if a scheduled event asked for it; m_lock not held. */
    void scheduleAnswers (std::vector<Report> answers);
    static Report answer (int code, int value);

    // Request handling, under m_lock; returns the answers to send.
    void handleRequest (const Report& request);
    /** True when the request is faulted and not to be acted upon. */
    bool applyFault (EmulatorOptions::Step step, int count);
    std::vector<Report> handleStart (const Report& request);
    std::vector<Report> handleBlock (const Report& request);
    std::vector<Report> handleData (const Report& request);
    bool finishImage();           // true when the CRC matched
    bool furtherFlaggedImage (int cpu) const;
    bool transferVerified() const;
    int percent() const;
    void dumpImage (int cpu, const std::vector<unsigned char>& data) const;
    /** After the complete answer due at answerAt: leaves, and comes back restarted. */
    void scheduleRestart (Clock::time_point answerAt);
    /** The image's bytes are needed whole: kept for getReceivedImages, or dumped. */
    bool holdsImageBytes() const { return m_options.keepReceivedImages || m_options.dumpDirectory.isNotEmpty(); }

    const EmulatorOptions m_options;

    mutable std::mutex m_lock;
    ClockAlarm m_alarm;                   // under m_lock
    std::multimap<Clock::time_point, Event> m_queue;
    bool m_stopping = false;
    bool m_started = false;
    bool m_attached;
    bool m_updateMode;
    int m_releaseNumber;
    uint64_t m_epoch = 0;
    RequestCounts m_counts;
    bool m_recordTimings = false;
    std::vector<Timing> m_timings;
    // With the lead option: how late the clock's recent timed waits woke (a ring of the latest),
    // and the median of them, by which it sets its timer early.
    void learnWakeUpDelay (Clock::time_point wakeAt);
    std::array<Clock::duration, 63> m_wakeUpDelays {};
    size_t m_wakeUpCount = 0;
    Clock::duration m_lead = Clock::duration::zero();
    static constexpr std::chrono::microseconds maxLead { 500 };       // an event came due before the clock's next wake-up
    bool m_strayBeforeAnswer = false;   // fault action stray: a status report precedes the next answer
    Session m_session;
    // Kept as vectors: copying an empty juce::MemoryBlock hands memcpy a null pointer.
    std::map<int, std::vector<unsigned char>> m_images;
    std::vector<int> m_crcFailures;

    std::mutex m_sinkLock;
    Sink* m_sink = nullptr;
    std::thread m_thread;
    juce::String m_startError;            // under m_lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControllerModel)
};
