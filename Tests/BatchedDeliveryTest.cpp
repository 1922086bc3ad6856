// The reports the worker takes on its direct road reach the message thread in batches: over both
// backends (the emulator's bus, and the hidapi backend reading a played device with the same
// controller model behind it), a removal, a return and a stray report during a batched transfer
// leave every report reaching the message thread once and in order, each device event after the
// reports received before it, and the direct road working again after a return; a quit during
// a batched transfer ends within one further wait. And the queue itself: batches, order, and a
// hand-over at once when asked.
#include "ControllerModel.h"
#include "HidapiBackend.h"
#include "HidReportQueue.h"
#include "MessagePump.h"
#include "ScopedPlatformFactory.h"
#include "ScopedTimeLimitScale.h"
#include "StatusRelay.h"
#include "TemporaryFolder.h"
#include "TestNames.h"
#include "UpdFileBuilder.h"
#include "UpdateManager.h"
#include "VirtualHidBus.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{
    using testkit::pumpFor;
    using testkit::pumpUntil;

    //==============================================================================
    /** What the backend below told, in one order: each report when it was received (and
        whether the worker took it there), each report, removal and arrival on the message
        thread. Stands between the backend and HidUtil and passes everything on. */
    class RecordingPlatform : public HidPlatform, private HidPlatform::Listener
    {
    public:
        struct Entry
        {
            enum Kind { received, delivered, removed, arrived } kind;
            uint64_t sequence = 0;
            bool taken = false;         // received: the worker took it on its direct road
        };

        explicit RecordingPlatform (std::unique_ptr<HidPlatform> inner) : m_inner (std::move (inner)) {}
        ~RecordingPlatform() override { m_inner.reset(); }

        std::vector<Entry> log() const { const std::lock_guard<std::mutex> sl (m_lock); return m_log; }

        std::vector<DeviceInfo> getDevices() override { return m_inner->getDevices(); }
        void setListener (HidPlatform::Listener* listener) override
        {
            { const std::lock_guard<std::mutex> sl (m_lock); m_target = listener; }
            m_inner->setListener (listener != nullptr ? this : nullptr);
        }
        bool openDevice (const juce::String& path) override { return m_inner->openDevice (path); }
        void closeDevice (const juce::String& path) override { m_inner->closeDevice (path); }
        bool writeReport (const juce::String& path, const unsigned char* data, size_t length) override
        {
            return m_inner->writeReport (path, data, length);
        }
        void handOnBatchedReports() override { m_inner->handOnBatchedReports(); }
        void collectDueReports() override { m_inner->collectDueReports(); }

    private:
        HidPlatform::Listener* target() { const std::lock_guard<std::mutex> sl (m_lock); return m_target; }
        void add (Entry e) { const std::lock_guard<std::mutex> sl (m_lock); m_log.push_back (e); }

        void hidDeviceArrived (const DeviceInfo& device) override
        {
            add ({ Entry::arrived });
            if (auto* t = target()) t->hidDeviceArrived (device);
        }
        void hidDeviceRemoved (const juce::String& path) override
        {
            add ({ Entry::removed });
            if (auto* t = target()) t->hidDeviceRemoved (path);
        }
        void hidInputReport (const juce::String& path, const unsigned char* data, size_t length, uint64_t sequence) override
        {
            add ({ Entry::delivered, sequence });
            if (auto* t = target()) t->hidInputReport (path, data, length, sequence);
        }
        bool hidInputReportReceived (const juce::String& path, const unsigned char* data, size_t length, uint64_t sequence) override
        {
            auto* t = target();
            const bool taken = t != nullptr && t->hidInputReportReceived (path, data, length, sequence);
            add ({ Entry::received, sequence, taken });
            return taken;
        }

        std::unique_ptr<HidPlatform> m_inner;
        mutable std::mutex m_lock;
        HidPlatform::Listener* m_target = nullptr;
        std::vector<Entry> m_log;
    };

    //==============================================================================
    /** The hidapi backend's own reader threads, queue and list comparison over a played device:
        the controller model answers the writes, its reports wait to be read, and its unplugging
        and plugging in change the device list, which is compared at once, as a notification
        would have it done. */
    class PlayedHidapiBackend : public HidapiBackend, private ControllerModel::Sink
    {
    public:
        explicit PlayedHidapiBackend (const EmulatorOptions& options)
            : PlayedHidapiBackend (std::make_shared<Device> (options))
        {
        }

        ~PlayedHidapiBackend() override
        {
            m_device->model.setSink (nullptr);
            m_device->model.stop();
            *m_alive = false;
            stopAndCloseAll();
        }

    private:
        struct Device
        {
            explicit Device (const EmulatorOptions& options) : model (options) {}
            ControllerModel model;
            std::mutex lock;
            std::condition_variable readable;
            std::deque<std::vector<unsigned char>> reports;
            bool present = false;
        };

        explicit PlayedHidapiBackend (std::shared_ptr<Device> device)
            : HidapiBackend (callsFor (device)), m_device (std::move (device))
        {
            m_device->present = m_device->model.isAttached();
            m_info.path = "played:1-1";
            m_info.location = "1-1";
            m_info.vendorId = m_device->model.getVendorId();
            m_info.productId = m_device->model.getProductId();
            m_info.versionNumber = m_device->model.getReleaseNumber();
            m_device->model.setSink (this);
            m_device->model.start();
        }

        static DeviceCalls callsFor (std::shared_ptr<Device> device)
        {
            DeviceCalls c;
            auto* handle = reinterpret_cast<hid_device_*> (device.get());   // never looked into
            c.open = [device, handle] (const char*)
            {
                const std::lock_guard<std::mutex> sl (device->lock);
                return device->present ? handle : nullptr;
            };
            c.readTimeout = [device] (hid_device_*, unsigned char* buffer, size_t size, int timeoutMs)
            {
                std::unique_lock<std::mutex> sl (device->lock);
                if (! device->readable.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return ! device->reports.empty(); }))
                    return 0;
                const auto report = std::move (device->reports.front());
                device->reports.pop_front();
                const auto n = std::min (size, report.size());
                std::memcpy (buffer, report.data(), n);
                return (int) n;
            };
            c.write = [device] (hid_device_*, const unsigned char* data, size_t length)
            {
                return length > 1 && device->model.receiveOutputReport (data + 1, length - 1) ? (int) length : -1;
            };
            c.close = [] (hid_device_*) {};
            c.describeError = [] (hid_device_*) { return juce::String(); };
            return c;
        }

        std::vector<DeviceInfo> getDevices() override
        {
            const std::lock_guard<std::mutex> sl (m_device->lock);
            return m_device->present ? std::vector<DeviceInfo> { m_info } : std::vector<DeviceInfo> {};
        }
        void locate (std::vector<DeviceInfo>&) override {}
        std::function<void()> claim (const juce::String&) override { return [] {}; }
        void explainOpenFailure (const juce::String&) override {}
        bool startWatching() override { return true; }
        void stopWatching() override {}

        // The model's clock thread.
        void controllerAttached() override { changePresence (true); }
        void controllerDetached() override { changePresence (false); }
        void controllerInputReport (const unsigned char* data, size_t length) override
        {
            {
                const std::lock_guard<std::mutex> sl (m_device->lock);
                if (! m_device->present)
                    return;
                m_device->reports.emplace_back (data, data + length);
            }
            m_device->readable.notify_all();
        }

        void changePresence (bool present)
        {
            {
                const std::lock_guard<std::mutex> sl (m_device->lock);
                m_device->present = present;
                if (! present)
                    m_device->reports.clear();   // unread when the device went: lost, as on a real bus
            }
            juce::MessageManager::callAsync ([this, alive = m_alive] { if (*alive) compareWithKnown(); });
        }

        std::shared_ptr<Device> m_device;
        DeviceInfo m_info;
        std::shared_ptr<bool> m_alive = std::make_shared<bool> (true);   // message thread
    };

    //==============================================================================
    enum class Backend { emulator, hidapi };

    std::ostream& operator<< (std::ostream& os, Backend b) { return os << (b == Backend::emulator ? "emulator" : "hidapi"); }

    /** How the message thread takes its batches: from the timer's posts, or within wake-ups of
        its own (the window's frames), here on every turn of the loop. */
    enum class FrontEnd { posted, collecting };

    std::ostream& operator<< (std::ostream& os, FrontEnd f) { return os << (f == FrontEnd::posted ? "posted" : "collecting"); }

    RecordingPlatform* currentPlatform = nullptr;

    std::unique_ptr<testkit::ScopedPlatformFactory> install (Backend backend, const juce::String& options)
    {
        EmulatorOptions parsed;
        juce::String error;
        if (! EmulatorOptions::parse (options, parsed, error))
        {
            ADD_FAILURE() << "the emulator refused \"" << options << "\": " << error;
            return nullptr;
        }
        return std::make_unique<testkit::ScopedPlatformFactory> ([backend, parsed]
        {
            std::unique_ptr<HidPlatform> inner;
            if (backend == Backend::emulator)
                inner = std::make_unique<VirtualHidBus> (parsed);
            else
                inner = std::make_unique<PlayedHidapiBackend> (parsed);
            auto recording = std::make_unique<RecordingPlatform> (std::move (inner));
            currentPlatform = recording.get();
            return std::unique_ptr<HidPlatform> (std::move (recording));
        });
    }

    /** 400 data commands in one flagged image: a transfer of some 0.4 s at 1 ms an answer. */
    juce::File writeFile (const testkit::TemporaryFolder& folder)
    {
        UpdFileBuilder builder;
        builder.setSystemVersion (215);
        for (int i = 0; i < 7; ++i)
            builder.image (i).update = i == 0;
        builder.image (0).data.setSize (400 * 62);
        juce::Random (7).fillBitsRandomly (builder.image (0).data.getData(), builder.image (0).data.getSize());
        const auto bytes = builder.build();
        auto file = folder.getChildFile ("KVX-520_UP.upd");
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    constexpr double scale = 0.05;   // the silent probe lasts 0.5 s, a poll may wait 0.5 s

    struct Run
    {
        UpdaterOwner::UpdaterStatus_t final = UpdaterOwner::UPDATER_STATUS_NONE;
        UpdateFailure failure;
        std::vector<RecordingPlatform::Entry> log;
        double quitTookMs = -1.0;
        UpdaterOwner::UpdaterStatus_t secondFinal = UpdaterOwner::UPDATER_STATUS_NONE;
        size_t secondRunStartsAt = 0;   // in the log
    };

    /** One update run; quitAfterData > 0 quits once that many reports were taken on the direct
        road; secondRun: once the controller is back, one more run. Afterwards the loop runs
        until every report received has been delivered. */
    Run runUpdate (Backend backend, FrontEnd frontEnd, const juce::String& options, int quitAfterData = 0,
                   bool secondRun = false)
    {
        Run run;
        const testkit::ScopedTimeLimitScale limits (scale);
        const auto installed = install (backend, options);
        testkit::TemporaryFolder folder ("kvx-batched");
        if (installed == nullptr || ! folder.isValid())
            return run;
        const auto file = writeFile (folder);
        {
            StatusRelay owner;
            UpdateManager worker (&owner, file);
            auto* platform = currentPlatform;
            const auto pumpUntil = [&] (const std::function<bool()>& condition, int timeoutMs = testkit::defaultWaitMs)
            {
                return testkit::pumpUntil ([&]
                {
                    if (frontEnd == FrontEnd::collecting)
                        worker.collectDueReports();
                    return condition();
                }, timeoutMs);
            };
            EXPECT_TRUE (pumpUntil ([&] { return worker.getCurrentVersionFromDevice() == 0; }));
            owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
            worker.startUpdate();

            const auto dataSeen = [&]
            {
                int n = 0;
                for (const auto& e : platform->log())
                    n += e.kind == RecordingPlatform::Entry::received && e.taken ? 1 : 0;
                return n;
            };
            const auto ended = [&]
            {
                const auto s = owner.getStatus();
                return s == UpdaterOwner::UPDATER_STATUS_COMPLETE || s == UpdaterOwner::UPDATER_STATUS_FAILED;
            };
            if (quitAfterData > 0)
            {
                EXPECT_TRUE (pumpUntil ([&] { return dataSeen() >= quitAfterData || ended(); }, 60000));
                const auto t0 = juce::Time::getMillisecondCounterHiRes();
                worker.quitUpdate();
                run.quitTookMs = juce::Time::getMillisecondCounterHiRes() - t0;
            }
            EXPECT_TRUE (pumpUntil (ended, 60000)) << "the run did not end";
            EXPECT_TRUE (worker.waitForThreadToExit (10000));
            run.final = owner.getStatus();
            run.failure = worker.getFailure();

            if (secondRun)
            {
                EXPECT_TRUE (pumpUntil ([&] { return worker.getCurrentVersionFromDevice() == 0; }, 30000));
                run.secondRunStartsAt = platform->log().size();
                owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
                worker.startUpdate();
                EXPECT_TRUE (pumpUntil ([&] { return owner.getStatus() == UpdaterOwner::UPDATER_STATUS_UPDATING; }, 30000));
                EXPECT_TRUE (pumpUntil (ended, 60000)) << "the second run did not end";
                EXPECT_TRUE (worker.waitForThreadToExit (10000));
                run.secondFinal = owner.getStatus();
            }

            // Every report received reaches the message thread, even the last batch.
            const auto allDelivered = [&]
            {
                size_t received = 0, delivered = 0;
                for (const auto& e : platform->log())
                {
                    received += e.kind == RecordingPlatform::Entry::received ? 1 : 0;
                    delivered += e.kind == RecordingPlatform::Entry::delivered ? 1 : 0;
                }
                return delivered >= received;
            };
            EXPECT_TRUE (pumpUntil (allDelivered, 10000));
            run.log = platform->log();
        }
        currentPlatform = nullptr;
        return run;
    }

    /** Every report received reached the message thread once, in the order received; every
        removal and arrival came after the reports received before it. */
    void expectOnceInOrderAndEventsAfterTheirReports (const std::vector<RecordingPlatform::Entry>& log)
    {
        using Entry = RecordingPlatform::Entry;
        std::vector<uint64_t> received, delivered;
        std::map<uint64_t, size_t> deliveredAt;
        for (size_t i = 0; i < log.size(); ++i)
        {
            if (log[i].kind == Entry::received)
                received.push_back (log[i].sequence);
            if (log[i].kind == Entry::delivered)
            {
                delivered.push_back (log[i].sequence);
                deliveredAt[log[i].sequence] = i;
            }
        }
        EXPECT_FALSE (received.empty());
        EXPECT_EQ (delivered, received) << "reports lost, repeated or out of order on the message thread";

        for (size_t i = 0; i < log.size(); ++i)
        {
            if (log[i].kind != Entry::removed && log[i].kind != Entry::arrived)
                continue;
            for (size_t j = 0; j < i; ++j)
            {
                if (log[j].kind != Entry::received)
                    continue;
                const auto at = deliveredAt.find (log[j].sequence);
                EXPECT_TRUE (at != deliveredAt.end() && at->second < i)
                    << "report " << log[j].sequence << " was received before the "
                    << (log[i].kind == Entry::removed ? "removal" : "arrival") << " but delivered after it";
            }
        }
    }

    size_t indexOf (const std::vector<RecordingPlatform::Entry>& log, RecordingPlatform::Entry::Kind kind, size_t from = 0)
    {
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].kind == kind)
                return i;
        return log.size();
    }

    bool takenBetween (const std::vector<RecordingPlatform::Entry>& log, size_t from, size_t to)
    {
        for (size_t i = from; i < std::min (to, log.size()); ++i)
            if (log[i].kind == RecordingPlatform::Entry::received && log[i].taken)
                return true;
        return false;
    }
}

//==============================================================================
struct BatchedCase
{
    const char* name;
    const char* options;
    UpdaterOwner::UpdaterStatus_t final;
    UpdateFailure::Kind failure;
    bool returns;   // the controller comes back: a second run takes the direct road again
};

void PrintTo (const BatchedCase& c, std::ostream* os) { *os << c.name << " (" << c.options << ")"; }

class BatchedDelivery : public ::testing::TestWithParam<std::tuple<Backend, FrontEnd, BatchedCase>> {};

TEST_P (BatchedDelivery, EveryReportReachesTheMessageThreadOnceInOrderAndBeforeTheNextDeviceEvent)
{
    const auto backend = std::get<0> (GetParam());
    const auto& c = std::get<2> (GetParam());
    const auto run = runUpdate (backend, std::get<1> (GetParam()), c.options, 0, c.returns);

    EXPECT_EQ (run.final, c.final) << run.failure.describe();
    EXPECT_EQ (run.failure.kind, c.failure) << run.failure.describe();
    expectOnceInOrderAndEventsAfterTheirReports (run.log);

    // The transfer was on the direct road (and so batched) before the event.
    const auto removal = indexOf (run.log, RecordingPlatform::Entry::removed);
    EXPECT_TRUE (takenBetween (run.log, 0, removal)) << "no report was taken on the direct road";
    if (c.returns)
    {
        const auto arrival = indexOf (run.log, RecordingPlatform::Entry::arrived, removal);
        ASSERT_LT (arrival, run.log.size()) << "the controller did not come back";
        EXPECT_EQ (run.secondFinal, UpdaterOwner::UPDATER_STATUS_COMPLETE);
        EXPECT_TRUE (takenBetween (run.log, std::max (arrival, run.secondRunStartsAt), run.log.size()))
            << "the direct road stayed closed after the return";
    }
}

const BatchedCase batchedCases[] = {
    { "removal", "mode=update,latency=1,busy=0,fault=data@40:unplug",
      UpdaterOwner::UPDATER_STATUS_FAILED, UpdateFailure::controllerRemoved, false },
    { "return", "mode=update,latency=1,busy=0,fault=data@40:replug",
      UpdaterOwner::UPDATER_STATUS_FAILED, UpdateFailure::controllerRemoved, true },
    { "stray report", "mode=update,latency=1,busy=0,fault=data@40:stray",
      UpdaterOwner::UPDATER_STATUS_COMPLETE, UpdateFailure::noFailure, false },
};

INSTANTIATE_TEST_SUITE_P (BothBackends, BatchedDelivery,
                          ::testing::Combine (::testing::Values (Backend::emulator, Backend::hidapi),
                                              ::testing::Values (FrontEnd::posted, FrontEnd::collecting),
                                              ::testing::ValuesIn (batchedCases)),
                          [] (const ::testing::TestParamInfo<BatchedDelivery::ParamType>& info)
                          {
                              std::ostringstream name;
                              name << std::get<0> (info.param) << "_" << std::get<1> (info.param) << "_"
                                   << std::get<2> (info.param).name;
                              return testkit::testName (name.str());
                          });

//==============================================================================
class BatchedQuit : public ::testing::TestWithParam<Backend> {};

TEST_P (BatchedQuit, QuitDuringABatchedTransferEndsWithinOneFurtherWait)
{
    // The message thread is blocked in quitUpdate, so the next answer cannot reach the worker
    // by it: the one wait under way runs out (a 10 s limit, scaled), and nothing more.
    const auto run = runUpdate (GetParam(), FrontEnd::posted, "mode=update,latency=1,busy=0", 60);
    EXPECT_EQ (run.final, UpdaterOwner::UPDATER_STATUS_FAILED);
    EXPECT_EQ (run.failure.kind, UpdateFailure::quit) << run.failure.describe();
    EXPECT_GE (run.quitTookMs, 0.0);
    EXPECT_LT (run.quitTookMs, 2 * 10000 * scale) << "the quit waited for more than one further wait";
    expectOnceInOrderAndEventsAfterTheirReports (run.log);
}

INSTANTIATE_TEST_SUITE_P (BothBackends, BatchedQuit, ::testing::Values (Backend::emulator, Backend::hidapi),
                          [] (const ::testing::TestParamInfo<Backend>& info)
                          {
                              std::ostringstream name;
                              name << info.param;
                              return name.str();
                          });

//==============================================================================
// The queue on its own.
TEST (HidReportQueue, BatchedReportsComeInFewHandOversInOrderAndAnUnbatchedOneTakesThemAlong)
{
    std::vector<uint64_t> delivered;
    auto queue = HidReportQueue::create ([&] (const HidReportQueue::Report& r)
    {
        delivered.push_back (r.sequence);
        EXPECT_EQ (r.length, HidReportQueue::slotSize) << "a longer report is cut to its slot";
        EXPECT_EQ (r.data[0], (unsigned char) r.sequence);
    });

    unsigned char report[80] = {};
    uint64_t sequence = 0;
    auto add = [&] (bool batched)
    {
        report[0] = (unsigned char) ++sequence;
        queue->add (7, report, sizeof (report), sequence, batched);
    };

    // Batched: handed on by the timer, a batch at a time.
    for (int i = 0; i < 100; ++i)
        add (true);
    ASSERT_TRUE (pumpUntil ([&] { return delivered.size() == 100; }, 30000));
    EXPECT_LT (queue->getHandOverCount(), 100u) << "batched reports were handed on one by one";

    // An unbatched report goes at once and takes the batch before it along, in order.
    const auto before = queue->getHandOverCount();
    add (true);
    add (true);
    add (false);
    EXPECT_EQ (queue->getHandOverCount(), before + 1);
    ASSERT_TRUE (pumpUntil ([&] { return delivered.size() == 103; }, 30000));

    // Asked to, a batch goes at once; what is queued can also be delivered right here.
    add (true);
    queue->handOnNow();
    EXPECT_EQ (queue->getHandOverCount(), before + 2);
    add (true);
    queue->deliverQueued();
    EXPECT_EQ (delivered.size(), 105u);

    std::vector<uint64_t> expected;
    for (uint64_t s = 1; s <= 105; ++s)
        expected.push_back (s);
    EXPECT_EQ (delivered, expected);

    // Shut down, nothing more is delivered.
    add (false);
    queue->shutDown();
    pumpFor (50);
    EXPECT_EQ (delivered.size(), 105u);
}

// A front end that wakes on the message thread steadily anyway takes the batches there: none is
// posted while its calls come, each is delivered within the call that finds it due, in order;
// once the calls stop, the timer hands the batches on again.
TEST (HidReportQueue, ACollectingFrontEndTakesTheBatchesAndTheTimerTakesOverWhenItStops)
{
    std::vector<uint64_t> delivered;
    auto queue = HidReportQueue::create ([&] (const HidReportQueue::Report& r) { delivered.push_back (r.sequence); });
    unsigned char report[8] = {};
    uint64_t sequence = 0;
    auto add = [&] { queue->add (7, report, sizeof (report), ++sequence, true); };

    // Collecting: a report after a quiet spell waits for the next call instead of a message.
    queue->collectDue();
    for (int i = 0; i < 5; ++i)
        add();
    EXPECT_EQ (queue->getHandOverCount(), 0u) << "a batch was posted while the front end collects";
    queue->collectDue();
    EXPECT_EQ (delivered.size(), 5u) << "a due batch was not delivered within the call";
    EXPECT_EQ (queue->getCollectedCount(), 1u);

    // Streaming: every batch within a call, none posted.
    while (sequence < 60)
    {
        add();
        ASSERT_TRUE (pumpUntil ([&] { queue->collectDue(); return delivered.size() == sequence; }, 30000));
    }
    // (A call late by the whole silence on a loaded machine lets the timer post one: a few.)
    const auto posted = queue->getHandOverCount() - queue->getCollectedCount();
    EXPECT_LT (posted * 4, queue->getCollectedCount()) << "batches were posted while the front end took them";

    // The calls stop: the timer hands the batches on.
    const auto collected = queue->getCollectedCount();
    for (int i = 0; i < 5; ++i)
        add();
    ASSERT_TRUE (pumpUntil ([&] { return delivered.size() == sequence; }, 30000)) << "no batch without the front end";
    EXPECT_EQ (queue->getCollectedCount(), collected);

    std::vector<uint64_t> expected;
    for (uint64_t s = 1; s <= sequence; ++s)
        expected.push_back (s);
    EXPECT_EQ (delivered, expected);
}

// While reports stream (a reader adding one every couple of milliseconds), the adding thread
// hands each batch on as it comes due and the timer hands on almost none; once the stream stops,
// what still waits is handed on all the same (by the timer, if it was not on its way); in order.
TEST (HidReportQueue, AStreamHandsItsOwnBatchesOnAndTheTimerTakesTheLastWhenItStops)
{
    std::vector<uint64_t> delivered;
    auto queue = HidReportQueue::create ([&] (const HidReportQueue::Report& r) { delivered.push_back (r.sequence); });
    unsigned char report[8] = {};
    std::atomic<uint64_t> sequence { 0 };
    std::atomic<bool> streaming { true };

    std::thread reader ([&]
    {
        const auto ends = std::chrono::steady_clock::now() + std::chrono::milliseconds (600);
        while (std::chrono::steady_clock::now() < ends)
        {
            const auto s = sequence + 1;
            queue->add (7, report, sizeof (report), s, true);
            sequence = s;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        streaming = false;
    });
    ASSERT_TRUE (pumpUntil ([&] { return ! streaming; }, 30000));
    reader.join();
    const auto byTimerWhileStreaming = queue->getTimerHandOverCount();
    const auto handOvers = queue->getHandOverCount();
    EXPECT_GE (handOvers, 5u) << "the stream's batches were not handed on as they came due";
    EXPECT_LE (handOvers, 600u / HidReportQueue::batchIntervalMs + 2) << "more than one hand-over per interval";
    // (A reader late by the whole grace on a loaded machine lets the timer take one: a few.)
    EXPECT_LT (byTimerWhileStreaming * 4, handOvers) << "the timer handed on the batches of a running stream";

    // The stream has stopped: whatever waits still arrives.
    ASSERT_TRUE (pumpUntil ([&] { return delivered.size() == sequence; }, 30000)) << "the last batch was never handed on";
    std::vector<uint64_t> expected;
    for (uint64_t s = 1; s <= sequence; ++s)
        expected.push_back (s);
    EXPECT_EQ (delivered, expected);
}
