/*
    The input reports on their way to the message thread, the same for every backend: each one
    copied into a fixed 64-byte slot and handed on in the order received, with one message for
    the message thread that delivers everything queued by the time it runs.

    A report the update worker has already taken on its direct road (HidInputReceiver) is only
    needed there for HidCtrl's copy and the callbacks, so it waits in a batch that is handed on at
    most once every batchIntervalMs (one after a quiet spell goes at once): during an update the
    message thread wakes some 50 times a second instead of once per answer. While reports stream,
    the thread adding them hands each batch on with the first report after it is due; the batch's
    timer hands on one that no report followed, collectorSilenceMs at most after the hand-over
    before, so that it wakes some 10 times a second instead of once per batch. Any
    other report is handed on at once, and with it every report before it, so that none
    overtakes another.

    A front end whose message thread wakes steadily anyway (the window, on each of the
    toolkit's frames) takes the batches itself with collectDue(): then a batch costs the message
    thread no wake-up of its own, and the timer only watches that the calls keep coming.
*/
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HidReportQueue : public std::enable_shared_from_this<HidReportQueue>
{
public:
    static constexpr size_t slotSize = 64;
    static constexpr int batchIntervalMs = 20;
    /** Most reports queued; beyond it (a message thread that has stopped while a device floods
        the link) the oldest are dropped, and the trace says how many. */
    static constexpr size_t maxQueued = 1 << 16;
    /** While collectDue() has been called within this time, batches are left to it. */
    static constexpr int collectorSilenceMs = 100;
    /** The thread that adds reports hands a due batch on with the next report; the timer hands
        on a batch this long past its time, one that no report followed. */
    static constexpr int adderGraceMs = collectorSilenceMs - batchIntervalMs;

    struct Report
    {
        uint64_t opening = 0;    // the backend's tag of the opened device it came from
        uint64_t sequence = 0;   // the backend's number (see HidPlatform::Listener)
        uint32_t length = 0;     // at most slotSize: longer reports are cut
        unsigned char data[slotSize] {};
    };

    /** Delivers one report on the message thread; the backend decides there whether its opening
        still stands and whom to tell. Called outside the queue's lock. */
    using Deliver = std::function<void (const Report&)>;

    static std::shared_ptr<HidReportQueue> create (Deliver deliver);
    ~HidReportQueue();

    /** Queues a report just received; any thread, one call at a time in the order of the
        reports' numbers. batched: the worker took it already, its hand-over may wait. */
    void add (uint64_t opening, const unsigned char* data, size_t length, uint64_t sequence, bool batched);

    /** Hands on at once whatever waits in a batch (the worker's direct road was closed); any
        thread. */
    void handOnNow();

    /** Message thread: delivers every report queued so far, now. A backend that tells of a
        removal or an arrival on the message thread calls it first, so that the event comes
        after every report received before it. */
    void deliverQueued();

    /** Message thread, from a loop that wakes there steadily anyway: delivers a batch that is
        due, here and now, as the timer's hand-over would. While these calls keep coming (one
        at least every collectorSilenceMs) the timer hands nothing on and a batched report after
        a quiet spell waits for the next call; once they stop, the timer takes over again. */
    void collectDue();

    /** Ends the batch's timer; nothing more is delivered. The backend calls it as it goes. */
    void shutDown();

    /** How often reports were handed to the message thread so far (for figures and tests). */
    uint64_t getHandOverCount() const;
    /** How many of those collectDue() made. */
    uint64_t getCollectedCount() const;
    /** How many of those the batch's timer made. */
    uint64_t getTimerHandOverCount() const;

private:
    using Clock = std::chrono::steady_clock;

    explicit HidReportQueue (Deliver deliver);

    /** lock held. */
    void postLocked();
    void pushLocked (const Report& report);
    /** Delivers until the queue is empty; fromMessage: the queued hand-over itself. */
    void drain (bool fromMessage);
    void runTimer();
    /** lock held: collectDue() has been called lately. */
    bool isCollectedLocked (Clock::time_point now) const;
    /** lock held: the timer thread runs (started now if need be); false when none can be had. */
    bool startTimerLocked();

    const Deliver m_deliver;
    mutable std::mutex m_lock;
    std::condition_variable m_timerWake;
    std::vector<Report> m_ring;   // a ring of m_count reports from m_head; grows, never shrinks
    size_t m_head = 0, m_count = 0;
    size_t m_dropped = 0;
    bool m_handOverQueued = false;          // a message is on its way, or draining
    bool m_batchWaiting = false;            // batched reports wait for m_batchDue
    Clock::time_point m_batchDue;
    bool m_timerWaitsForBatch = false;      // the timer thread sleeps without a deadline
    uint64_t m_nappedAfter = ~(uint64_t) 0;  // the hand-over whose interval it has napped through
    uint64_t m_timerHandOvers = 0;
    Clock::time_point m_lastHandOver;
    bool m_stopping = false;
    uint64_t m_handOvers = 0;
    uint64_t m_collected = 0;
    bool m_collecting = false;              // collectDue() has been called
    Clock::time_point m_lastCollect;
    std::thread m_timer;                    // started with the first batch
    bool m_timerFailed = false;             // no thread could be had: no batching
};
