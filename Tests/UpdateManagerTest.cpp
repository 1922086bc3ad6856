// The update worker against the controller emulator, with every time limit scaled down: a table
// of update runs, each naming the controller's behaviour, the expected result, the requests the
// controller saw and the final progress; then quitting, device events outside a run, and a
// rejected update file.
#include "ControllerEmulator.h"
#include "MessagePump.h"
#include "ScopedPlatformFactory.h"
#include "ScopedTimeLimitScale.h"
#include "ScopedWireTap.h"
#include "TemporaryFolder.h"
#include "DiagnosticClock.h"
#include "ResponseEvent.h"
#include "HidUtil.h"
#include "HidWireTap.h"
#include "StatusRelay.h"
#include "TraceSink.h"
#include "UpdFileBuilder.h"
#include "UpdateManager.h"
#include "UpdateTimeLimits.h"
#include "VirtualHidBus.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    using Status = UpdaterOwner::UpdaterStatus_t;

    constexpr double defaultScale = 0.05;   // 10 s limits become 500 ms, 180 s becomes 9 s

    //==============================================================================
    // The update file most runs use: five flagged images, among them an empty one, and two
    // skipped ones; sizes that cover a single chunk, a full chunk and a one-byte last chunk.
    struct TestFile
    {
        static constexpr int sizes[7] = { 200, 62, 50, 0, 130, 10, 63 };
        static constexpr bool flags[7] = { true, true, false, true, true, false, true };

        static int flaggedBlocks() { int n = 0; for (bool f : flags) n += f ? 1 : 0; return n; }
        static int flaggedChunks()
        {
            int n = 0;
            for (int i = 0; i < 7; ++i)
                n += flags[i] ? (int) UpdateProtocol::numberOfChunks (sizes[i]) : 0;
            return n;
        }

        static juce::MemoryBlock imageData (int index)
        {
            juce::MemoryBlock data ((size_t) sizes[index]);
            juce::Random random (1000 + index);
            for (size_t b = 0; b < data.getSize(); ++b)
                static_cast<unsigned char*> (data.getData())[b] = (unsigned char) random.nextInt (256);
            return data;
        }

        /** Writes the file into folder. */
        static juce::File write (const testkit::TemporaryFolder& folder, int systemVersion = 215)
        {
            UpdFileBuilder builder;
            builder.setSystemVersion (systemVersion);
            for (int i = 0; i < 7; ++i)
            {
                builder.image (i).data = imageData (i);
                builder.image (i).update = flags[i];
            }
            const auto bytes = builder.build();
            auto file = folder.getChildFile ("KVX-520_UP.upd");
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
            return file;
        }
    };

    //==============================================================================
    // The emulated bus of the current run, kept so that a scenario can also send reports of
    // its own along the controller's input road.
    VirtualHidBus* currentBus = nullptr;

    /** The emulated bus with options in place of the real backend until the object goes; null,
        with a failure of the test, for options the emulator refuses. */
    std::unique_ptr<testkit::ScopedPlatformFactory> installEmulator (const juce::String& options)
    {
        EmulatorOptions parsed;
        juce::String error;
        if (! EmulatorOptions::parse (options, parsed, error))
        {
            ADD_FAILURE() << "the emulator refused \"" << options << "\": " << error;
            return nullptr;
        }
        return std::make_unique<testkit::ScopedPlatformFactory> ([parsed]
        {
            auto bus = std::make_unique<VirtualHidBus> (parsed);
            currentBus = bus.get();
            return std::unique_ptr<HidPlatform> (std::move (bus));
        });
    }

    using testkit::pumpFor;
    using testkit::pumpUntil;

    /** Collects the worker's trace texts; they are written on the worker thread. */
    struct TraceCapture
    {
        TraceCapture() { TraceSink::setCallback ([this] (const juce::String& t) { const std::lock_guard<std::mutex> g (lock); texts.add (t); }); }
        ~TraceCapture() { TraceSink::setCallback (nullptr); }
        juce::StringArray get() { const std::lock_guard<std::mutex> g (lock); return texts; }
        std::mutex lock;
        juce::StringArray texts;
    };

    struct Counts
    {
        int mode, start, block, data, poll;
        bool operator== (const Counts& o) const
        {
            return mode == o.mode && start == o.start && block == o.block && data == o.data && poll == o.poll;
        }
    };

    std::ostream& operator<< (std::ostream& os, const Counts& c)
    {
        return os << "{mode " << c.mode << ", start " << c.start << ", block " << c.block
                  << ", data " << c.data << ", poll " << c.poll << "}";
    }

    struct RunResult
    {
        Status final = UpdaterOwner::UPDATER_STATUS_NONE;
        std::vector<Status> history;
        Counts counts {};
        double progress = -1.0;
        UpdateFailure failure;
        juce::StringArray traces;
        double elapsedMs = 0.0;
        std::map<int, juce::MemoryBlock> images;
        std::vector<int> crcFailures;
    };

    /** Whether the run waits for the controller before it starts, or starts while the worker is
        still probing for one that is to arrive. */
    enum class Controller { present, arrivesDuringTheProbe };

    using RunHook = std::function<void (UpdateManager&, ControllerModel&)>;

    /** One update run from start to final status. hook runs on every turn of the message loop
        during the run, for scenarios that act while it runs. */
    RunResult runUpdate (const juce::String& options, double scale, Controller controller,
                         RunHook beforeStart = {}, RunHook hook = {})
    {
        RunResult result;
        const testkit::ScopedTimeLimitScale limits (scale);
        const auto emulated = installEmulator (options);
        testkit::TemporaryFolder folder ("kvx-update-run");
        if (emulated == nullptr || ! folder.isValid())
            return result;
        const auto file = TestFile::write (folder);
        TraceCapture trace;
        {
            StatusRelay owner;
            UpdateManager worker (&owner, file);
            auto model = currentBus->getModel (0);

            if (controller == Controller::present)
                pumpUntil ([&] { return worker.getCurrentVersionFromDevice() == 0; });

            if (beforeStart)
                beforeStart (worker, *model);

            owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
            const auto started = juce::Time::getMillisecondCounterHiRes();
            worker.startUpdate();

            const auto deadline = started + 60000.0;
            while (juce::Time::getMillisecondCounterHiRes() < deadline
                   && owner.getStatus() != UpdaterOwner::UPDATER_STATUS_COMPLETE
                   && owner.getStatus() != UpdaterOwner::UPDATER_STATUS_FAILED)
            {
                pumpFor (2);
                if (hook)
                    hook (worker, *model);
            }
            result.elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
            EXPECT_TRUE (worker.waitForThreadToExit (10000)) << "the worker thread did not end";

            result.final = owner.getStatus();
            result.history = owner.getHistory();
            result.progress = owner.getProgress();
            result.failure = worker.getFailure();
            const auto c = model->getRequestCounts();
            result.counts = { c.mode, c.start, c.block, c.data, c.poll };
            result.images = model->getReceivedImages();
            result.crcFailures = model->getCrcFailures();
        }
        result.traces = trace.get();
        currentBus = nullptr;
        return result;
    }

    int limit (int ms, double scale) { return (int) std::lround (ms * scale); }

    /** Every flagged image arrived byte for byte, with a matching CRC; skipped ones not at all. */
    void expectEveryFlaggedImageArrived (const RunResult& r)
    {
        for (int i = 0; i < 7; ++i)
        {
            const auto found = r.images.find (i + 1);
            if (TestFile::flags[i] && TestFile::sizes[i] > 0)
            {
                ASSERT_NE (found, r.images.end()) << "image " << i + 1 << " missing";
                EXPECT_TRUE (found->second == TestFile::imageData (i)) << "image " << i + 1 << " differs";
            }
            if (! TestFile::flags[i])
            {
                EXPECT_EQ (found, r.images.end()) << "skipped image " << i + 1 << " was sent";
            }
        }
        EXPECT_TRUE (r.crcFailures.empty());
    }

}

//==============================================================================
// One update run of the table: the controller's behaviour and how the run must end, built as
// a sentence (completes (...).requests (...).tracing (...)).
struct Scenario
{
    const char* name;
    const char* options;                                  // the emulated controller's behaviour
    Status expected;
    UpdateFailure::Step failedStep = UpdateFailure::noStep;
    UpdateFailure::Kind failedKind = UpdateFailure::noFailure;
    Counts counts {};                                     // requests the controller saw
    double progress = -1.0;                               // final progress; < 0: not checked
    const char* trace = "";                               // a text the trace must hold ("" for none)
    double scale = defaultScale;
    int waitedMs = 0;                                     // an unscaled limit that must run out in full

    Scenario requests (Counts seen) const { auto s = *this; s.counts = seen; return s; }
    Scenario endingAt (double finalProgress) const { auto s = *this; s.progress = finalProgress; return s; }
    Scenario tracing (const char* text) const { auto s = *this; s.trace = text; return s; }
    Scenario scaledBy (double limitScale) const { auto s = *this; s.scale = limitScale; return s; }
    Scenario waitingOutInFull (int limitMs) const { auto s = *this; s.waitedMs = limitMs; return s; }
};

/** A run that completes, with every flagged image in place and the progress full. */
Scenario completes (const char* name, const char* options)
{
    return Scenario { name, options, UpdaterOwner::UPDATER_STATUS_COMPLETE }.endingAt (1.0);
}

/** A run that fails at step, for the reason kind. */
Scenario fails (const char* name, const char* options, UpdateFailure::Step step, UpdateFailure::Kind kind)
{
    return Scenario { name, options, UpdaterOwner::UPDATER_STATUS_FAILED, step, kind };
}

void PrintTo (const Scenario& s, std::ostream* os) { *os << s.name << " (" << s.options << ")"; }

class UpdateRun : public ::testing::TestWithParam<Scenario> {};

TEST_P (UpdateRun, GivesTheResultRequestsAndProgress)
{
    const auto& s = GetParam();
    // A controller that is to arrive during the probe is not waited for.
    const auto arrival = juce::String (s.options).contains ("absent") ? Controller::arrivesDuringTheProbe
                                                                      : Controller::present;
    const auto r = runUpdate (s.options, s.scale, arrival);

    EXPECT_EQ (r.final, s.expected);
    ASSERT_FALSE (r.history.empty());
    EXPECT_EQ (r.history.front(), UpdaterOwner::UPDATER_STATUS_UPDATING);
    EXPECT_EQ (r.counts, s.counts);
    if (s.progress >= 0.0)
    {
        EXPECT_DOUBLE_EQ (r.progress, s.progress);
    }
    EXPECT_EQ (r.failure.step, s.failedStep) << r.failure.describe();
    EXPECT_EQ (r.failure.kind, s.failedKind) << r.failure.describe();
    if (s.failedKind == UpdateFailure::modeChangeRefused)
    {
        EXPECT_EQ (r.failure.refusals + r.failure.otherAnswers, UpdateTimeLimits::modeChangeAttempts);
    }
    if (*s.trace != 0)
    {
        EXPECT_TRUE (r.traces.joinIntoString ("").contains (s.trace)) << "trace lacks \"" << s.trace << "\":\n"
                                                                     << r.traces.joinIntoString ("");
    }
    if (s.waitedMs > 0)
    {
        const int waitedMs = limit (s.waitedMs, s.scale);
        // The full limit, not a shorter or a longer one (a wrong constant is 2x or 18x off).
        // The run's own traffic before the silent step counts too, and takes seconds on a
        // loaded machine under a sanitizer: the slack is that, and less than a wrong constant adds.
        EXPECT_GE (r.elapsedMs, waitedMs);
        EXPECT_LT (r.elapsedMs, waitedMs + 5000.0);
    }

    if (s.expected == UpdaterOwner::UPDATER_STATUS_COMPLETE)
        expectEveryFlaggedImageArrived (r);
}

namespace
{
    using F = UpdateFailure;
    const int blocks = TestFile::flaggedBlocks();   // 5
    const int chunks = TestFile::flaggedChunks();   // 4 + 1 + 0 + 3 + 2 = 10
    // The refusal runs use a controller already in update mode that arrives during the probe:
    // the arrival is the sign of life that asks for a mode change, and no report of its own
    // normal firmware can use up attempts, so the counts are exact.
    // Requests are counted as { mode, start, block, data, poll }.
    const char* const ignoredOwnReport = "ignored a report that answers no request(0x1). @";

    /** A run with a status report of the controller's own just before an answer: the report
        is ignored and the run completes, after polls completion polls. */
    Scenario strayReportAnswered (const char* name, const char* options, int polls = 1)
    {
        return completes (name, options).requests ({ 1, 1, blocks, chunks, polls }).tracing (ignoredOwnReport);
    }

    const std::vector<Scenario> scenarios = {
        // Success paths
        completes ("several_images_with_empty_and_skipped", "")
            .requests ({ 1, 1, blocks, chunks, 3 }).tracing ("Skip to update BOOT.\n"),
        // Interim answers come apart, as a busy controller's do: answers that arrive together
        // overwrite one another in the one answer buffer before the worker reads them.
        completes ("interim_answers", "interim=3,latency=5,busy=0")
            .requests ({ 1, 1, blocks, chunks, 1 }).tracing ("HID_UPDATE_ANS_PRGRESS_CHK(0xf7,"),
        // Back to back, as a fast controller sends them: the worker may see only the latest
        // of them, but must never take a stale one for the answer to its next request.
        completes ("interim_answers_back_to_back", "interim=3,busy=0").requests ({ 1, 1, blocks, chunks, 1 }),
        completes ("already_in_update_mode_no_mode_command", "mode=update,busy=0")
            .requests ({ 0, 1, blocks, chunks, 1 }).tracing ("KVX-520 has been already Update mode.\n"),
        completes ("answers_after_latency", "latency=2,busy=1")
            .requests ({ 1, 1, blocks, chunks, 2 }).tracing ("HID_UPDATE_ANS_COMPLETE(0xfc, 100)"),

        // Mode change
        completes ("refused_49_times_then_changed", "mode=update,absent,arrive=200,refuse=49,busy=0")
            .requests ({ 50, 1, blocks, chunks, 1 }).tracing ("succeeded to change to Update mode.\n"),
        fails ("refused_50_times", "mode=update,absent,arrive=200,refuse=50", F::modeChange, F::modeChangeRefused)
            .requests ({ 50, 0, 0, 0, 0 }).endingAt (0.0).tracing ("ERROR: retry error\n"),
        fails ("other_code_uses_up_the_last_attempt", "mode=update,absent,arrive=200,refuse=49,fault=mode@50:code=FD",
               F::modeChange, F::modeChangeRefused)
            .requests ({ 50, 0, 0, 0, 0 }).endingAt (0.0).tracing ("unexpected response(FAIL).\n"),
        completes ("other_code_then_changed", "mode=update,absent,arrive=200,fault=mode@1:code=FA,busy=0")
            .requests ({ 2, 1, blocks, chunks, 1 }).tracing ("unexpected response(RCV_NG).\n"),
        fails ("mode_change_silent", "mode=update,absent,arrive=200,fault=mode@1:silent", F::modeChange, F::noAnswer)
            .requests ({ 1, 0, 0, 0, 0 }).endingAt (0.0).tracing ("ERROR: timeout error\n").waitingOutInFull (10000),
        // The normal firmware's own reports answer no request: a silent mode change runs out its
        // whole limit, counted from the request and not from the latest of those reports.
        fails ("own_reports_do_not_answer_a_silent_mode_change", "fault=mode@1:silent,busy=0",
               F::modeChange, F::noAnswer)
            .requests ({ 1, 0, 0, 0, 0 }).endingAt (0.0).tracing (ignoredOwnReport).waitingOutInFull (10000),
        // A controller that keeps sending its own reports while it refuses or answers slowly: each
        // answer goes to its own request.
        completes ("refused_once_answering_slowly", "refuse=1,latency=250")
            .requests ({ 2, 1, blocks, chunks, 3 }).tracing (ignoredOwnReport).scaledBy (0.2),
        completes ("refused_three_times_answering_after_60_ms", "refuse=3,latency=60")
            .requests ({ 4, 1, blocks, chunks, 3 }).tracing ("failed to change to Update mode.\n").scaledBy (0.2),
        completes ("refused_three_times_answering_after_150_ms", "refuse=3,latency=150")
            .requests ({ 4, 1, blocks, chunks, 3 }).tracing (ignoredOwnReport).scaledBy (0.2),

        // Start: no completion poll follows its failure
        fails ("start_silent", "fault=start@1:silent", F::start, F::noAnswer)
            .requests ({ 1, 1, 0, 0, 0 }).endingAt (0.0).tracing ("send HID_UPDATE_COM_START.")
            .waitingOutInFull (10000),
        fails ("start_wrong_code", "fault=start@1:code=FD", F::start, F::unexpectedAnswer)
            .requests ({ 1, 1, 0, 0, 0 }).endingAt (0.0),

        // Images: the poll still runs after a failed image (the controller, missing an image,
        // answers it with FAIL)
        fails ("block_silent", "fault=block@2:silent,busy=0", F::block, F::noAnswer)
            .requests ({ 1, 1, 2, 4, 1 }).endingAt (0.43).tracing ("ERROR: no response from KVX-520. @")
            .waitingOutInFull (10000),
        fails ("block_wrong_code", "fault=block@1:code=FA,busy=0", F::block, F::unexpectedAnswer)
            .requests ({ 1, 1, 1, 0, 1 }).endingAt (0.0).tracing ("ERROR: unexpected response(FAIL). @"),
        fails ("data_silent", "mode=update,fault=data@6:silent,busy=0", F::data, F::noAnswer)
            .requests ({ 0, 1, 4, 6, 1 }).endingAt (0.57).tracing ("ERROR: no response from KVX-520. @")
            .waitingOutInFull (10000 + 180000),
        fails ("data_wrong_code", "fault=data@3:code=FA,busy=0", F::data, F::unexpectedAnswer)
            .requests ({ 1, 1, 1, 3, 1 }).endingAt (0.27).tracing ("ERROR: unexpected response(RCV_NG). @"),
        fails ("last_chunk_wrong_code", "fault=data@4:code=F9,busy=0", F::data, F::unexpectedAnswer)
            .requests ({ 1, 1, 1, 4, 1 }).endingAt (0.40).tracing ("ERROR: unexpected response(RCV_OK). @"),
        // A controller that loses an image's last chunk and answers it as if it had arrived:
        // what it holds does not match what the start command announced, so the completion
        // poll fails
        fails ("lost_last_chunk_answered_download_ok", "fault=data@4:code=FE,busy=0", F::poll, F::unexpectedAnswer)
            .requests ({ 1, 1, blocks, chunks, 1 }).tracing ("ERROR: unexpected response(FAIL). @"),
        fails ("lost_last_chunk_answered_request_next", "fault=data@4:code=FB,busy=0", F::poll, F::unexpectedAnswer)
            .requests ({ 1, 1, blocks, chunks, 1 }).tracing ("ERROR: unexpected response(FAIL). @"),
        fails ("poll_silent", "busy=1,fault=poll@2:silent", F::poll, F::noAnswer)
            .requests ({ 1, 1, blocks, chunks, 2 }).tracing ("send HID_UPDATE_COM_PROGRESS_CHK.")
            .waitingOutInFull (10000),
        fails ("poll_wrong_code", "fault=poll@1:code=FD", F::poll, F::unexpectedAnswer)
            .requests ({ 1, 1, blocks, chunks, 1 }).tracing ("ERROR: unexpected response(FAIL). @"),

        // Unplugged instead of answering: the wait ends with code 0; later requests reach no one
        fails ("unplug_at_mode_change", "fault=mode@1:unplug", F::modeChange, F::controllerRemoved)
            .requests ({ 1, 0, 0, 0, 0 }).endingAt (0.0).tracing ("unexpected response(0x0).\n"),
        fails ("unplug_at_start", "fault=start@1:unplug", F::start, F::controllerRemoved)
            .requests ({ 1, 1, 0, 0, 0 }).endingAt (0.0),
        fails ("unplug_at_block", "fault=block@3:unplug", F::block, F::controllerRemoved)
            .requests ({ 1, 1, 3, 5, 0 }).tracing ("ERROR: unexpected response(0x0). @"),
        fails ("unplug_at_data", "fault=data@2:unplug", F::data, F::controllerRemoved)
            .requests ({ 1, 1, 1, 2, 0 }).tracing ("ERROR: unexpected response(0x0). @"),
        fails ("unplug_at_poll", "fault=poll@1:unplug", F::poll, F::controllerRemoved)
            .requests ({ 1, 1, blocks, chunks, 1 }).tracing ("ERROR: unexpected response(0x0). @"),

        // Unplugged and back 500 ms later, in update mode. Limits of 1 s, so the return lands
        // inside the wait that follows the removal: it wakes that wait with code 0 as well.
        completes ("replug_at_mode_change_recovers", "fault=mode@1:replug,busy=0")
            .requests ({ 2, 1, blocks, chunks, 1 }).tracing ("succeeded to change to Update mode.\n").scaledBy (0.1),
        fails ("replug_at_start", "fault=start@1:replug", F::start, F::controllerRemoved)
            .requests ({ 1, 1, 0, 0, 0 }).endingAt (0.0).scaledBy (0.1),
        fails ("replug_at_block", "fault=block@2:replug,busy=0", F::block, F::controllerRemoved)
            .requests ({ 1, 1, 2, 4, 0 }).tracing ("ERROR: unexpected response(0x0). @").scaledBy (0.1),
        fails ("replug_at_data", "fault=data@7:replug,busy=0", F::data, F::controllerRemoved)
            .requests ({ 1, 1, 4, 7, 0 }).tracing ("ERROR: unexpected response(0x0). @").scaledBy (0.1),
        fails ("replug_at_poll", "fault=poll@2:replug", F::poll, F::controllerRemoved)
            .requests ({ 1, 1, blocks, chunks, 2 }).tracing ("ERROR: unexpected response(0x0). @").scaledBy (0.1),

        // A status report of the controller's own just before the answer, at every step: it
        // answers nothing, and the answer behind it is taken for its request.
        strayReportAnswered ("stray_report_at_mode_change", "fault=mode@1:stray,busy=0"),
        strayReportAnswered ("stray_report_at_start", "fault=start@1:stray,busy=0"),
        strayReportAnswered ("stray_report_at_block", "fault=block@2:stray,busy=0"),
        strayReportAnswered ("stray_report_at_data", "fault=data@2:stray,busy=0"),
        strayReportAnswered ("stray_report_at_last_chunk", "fault=data@4:stray,busy=0"),
        strayReportAnswered ("stray_report_before_interim_answers", "interim=2,fault=data@5:stray,busy=0"),
        strayReportAnswered ("stray_report_at_poll", "fault=poll@2:stray,busy=1", 2),
        completes ("stray_reports_at_every_step_in_update_mode",
                   "mode=update,busy=1,fault=start@1:stray,fault=block@1:stray,fault=data@1:stray,fault=data@10:stray,"
                   "fault=poll@1:stray,fault=poll@2:stray")
            .requests ({ 0, 1, blocks, chunks, 2 }).tracing (ignoredOwnReport),
    };
}

INSTANTIATE_TEST_SUITE_P (Emulator, UpdateRun, ::testing::ValuesIn (scenarios),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Answers the emulator cannot give by itself: the test sends them along the controller's input
// road in place of the answer that a silent fault held back.
namespace
{
    using Requests = ControllerModel::RequestCounts;
    using Report = std::vector<unsigned char>;   // the first bytes of a 64-byte input report

    /** A run hook that plays the controller's part: on the turn of the message loop that finds
        it has seen count requests of one kind, the reports go along its input road, 20 ms apart,
        and never again. Copies share whether they went. */
    class ScriptedAnswers
    {
    public:
        ScriptedAnswers (int Requests::* kind, int count, std::vector<Report> reports)
            : m_kind (kind), m_count (count), m_reports (std::move (reports)) {}

        void operator() (UpdateManager&, ControllerModel& model)
        {
            if (*m_sent || model.getRequestCounts().*m_kind != m_count)
                return;
            for (size_t i = 0; i < m_reports.size(); ++i)
            {
                if (i > 0)
                    pumpFor (20);
                unsigned char report[64] = {};
                std::copy (m_reports[i].begin(), m_reports[i].end(), report);
                currentBus->sendInputReport (0, report, sizeof (report));
            }
            *m_sent = true;
        }

        bool wereSent() const { return *m_sent; }

    private:
        int Requests::* m_kind;
        int m_count;
        std::vector<Report> m_reports;
        std::shared_ptr<bool> m_sent = std::make_shared<bool> (false);
    };

    ScriptedAnswers answerWhen (int Requests::* kind, int count, std::vector<Report> reports)
    {
        return ScriptedAnswers (kind, count, std::move (reports));
    }

    /** The run failed at step, for the reason kind. */
    void expectFailedAt (const RunResult& r, UpdateFailure::Step step, UpdateFailure::Kind kind)
    {
        EXPECT_EQ (r.final, UpdaterOwner::UPDATER_STATUS_FAILED);
        EXPECT_EQ (r.failure.step, step) << r.failure.describe();
        EXPECT_EQ (r.failure.kind, kind) << r.failure.describe();
    }
}

TEST (UpdateRunScripted, SilenceAfterAnInterimAnswerFailsTheDataStep)
{
    const double scale = 0.02;
    const auto answers = answerWhen (&Requests::data, 2, { { 0xF7, 33 } });
    const auto r = runUpdate ("mode=update,fault=data@2:silent,busy=0", scale, Controller::present, {}, answers);
    EXPECT_TRUE (answers.wereSent());
    expectFailedAt (r, UpdateFailure::data, UpdateFailure::noAnswer);
    EXPECT_EQ (r.counts, (Counts { 0, 1, 1, 2, 1 }));
    EXPECT_EQ (r.failure.limitMs, limit (20000, scale)) << "the limit after an interim answer is 20 s";
    const auto all = r.traces.joinIntoString ("");
    EXPECT_TRUE (all.contains ("HID_UPDATE_ANS_PRGRESS_CHK(0xf7, 33). @")) << all;
    EXPECT_TRUE (all.contains ("ERROR: no response from KVX-520. @")) << all;
}

TEST (UpdateRunScripted, CompletionAfterAFailedImageDoesNotMakeTheRunComplete)
{
    // The emulated controller answers FAIL to the poll after an incomplete transfer; a controller
    // that answers completion all the same is played by the test, in place of the poll's answer
    // that a silent fault held back.
    const auto answers = answerWhen (&Requests::poll, 1, { { 0xFC, 100 } });
    const auto r = runUpdate ("fault=block@1:code=FA,fault=poll@1:silent,busy=0", defaultScale, Controller::present,
                              {}, answers);
    EXPECT_TRUE (answers.wereSent());
    expectFailedAt (r, UpdateFailure::block, UpdateFailure::unexpectedAnswer);
    const auto all = r.traces.joinIntoString ("");
    EXPECT_TRUE (all.contains ("HID_UPDATE_ANS_COMPLETE(0xfc, 100)")) << all;
}

TEST (UpdateRunScripted, WrongCodeAfterInterimAnswersFailsTheDataStep)
{
    // Unchanged percentage on the second interim answer: traced once only.
    const auto answers = answerWhen (&Requests::data, 1, { { 0xF7, 5 }, { 0xF7, 5 }, { 0xFD, 0 } });
    const auto r = runUpdate ("mode=update,fault=data@1:silent,busy=0", defaultScale, Controller::present, {}, answers);
    EXPECT_TRUE (answers.wereSent());
    expectFailedAt (r, UpdateFailure::data, UpdateFailure::unexpectedAnswer);
    EXPECT_EQ (r.counts, (Counts { 0, 1, 1, 1, 1 }));
    EXPECT_EQ (r.failure.code, 0xFD);
    EXPECT_EQ (r.traces.joinIntoString ("").indexOf ("PRGRESS_CHK(0xf7, 5)"),
               r.traces.joinIntoString ("").lastIndexOf ("PRGRESS_CHK(0xf7, 5)"))
        << "an unchanged percentage must not be traced again";
}

TEST (UpdateRunScripted, ModeChangeAnswerWithAnotherValueFailsAtOnce)
{
    const auto answers = answerWhen (&Requests::mode, 1, { { 0xF6, 0x02 } });
    const auto r = runUpdate ("mode=update,absent,arrive=200,fault=mode@1:silent", defaultScale,
                              Controller::arrivesDuringTheProbe, {}, answers);
    EXPECT_TRUE (answers.wereSent());
    expectFailedAt (r, UpdateFailure::modeChange, UpdateFailure::unexpectedAnswer);
    EXPECT_EQ (r.counts, (Counts { 1, 0, 0, 0, 0 }));
    EXPECT_TRUE (r.traces.joinIntoString ("").contains ("failed to change to Update mode by unexpected response(0x2).\n"));
}

//==============================================================================
TEST (UpdateRunCrc, ControllerRefusesAnImageWhoseCrcDiffersFromTheAnnouncedOne)
{
    // The start command announces a wrong CRC for image 2 (DSP); the controller checks what it
    // received against it and answers 0xFF after the image's last chunk.
    const auto r = runUpdate ("busy=0", defaultScale, Controller::present,
                              [] (UpdateManager& worker, ControllerModel&) { worker.getFirmwareInfo (1)->crc ^= 0x5555; });
    EXPECT_EQ (r.final, UpdaterOwner::UPDATER_STATUS_FAILED);
    EXPECT_EQ (r.crcFailures, std::vector<int> { 2 });
    EXPECT_EQ (r.counts, (Counts { 1, 1, 2, 5, 1 }));
    EXPECT_EQ (r.failure.step, UpdateFailure::data);
    EXPECT_EQ (r.failure.code, 0xFF);
    EXPECT_TRUE (r.traces.joinIntoString ("").contains ("ERROR: unexpected response(DL_NG). @"));
}

//==============================================================================
TEST (UpdateRunPoll, PausesAFullUnscaledTenthOfASecondAfterEachPollAnswerAndAfterTheLast)
{
    struct PollTimes : HidWireTap
    {
        void reportSent (const unsigned char* data, size_t, bool) override
        {
            if (data[0] == 0xF2)
                record (sends);
        }
        void reportReceived (const unsigned char* data, size_t) override
        {
            if (data[0] == 0xF7 || data[0] == 0xFC)
                record (answers);
        }
        void record (std::vector<double>& v)
        {
            const std::lock_guard<std::mutex> g (lock);
            v.push_back (DiagnosticClock::millisecondsSinceStart());
        }
        std::mutex lock;
        std::vector<double> sends, answers;
    } times;

    double finalAt = 0.0;
    RunResult r;
    {
        testkit::ScopedWireTap tapOn (&times);
        r = runUpdate ("busy=2", defaultScale, Controller::present, {},
                       [&] (UpdateManager&, ControllerModel&) { finalAt = DiagnosticClock::millisecondsSinceStart(); });
    }

    ASSERT_EQ (r.final, UpdaterOwner::UPDATER_STATUS_COMPLETE);
    ASSERT_EQ (times.sends.size(), 3u);
    ASSERT_EQ (times.answers.size(), 3u);
    for (size_t i = 1; i < times.sends.size(); ++i)
        EXPECT_GE (times.sends[i] - times.answers[i - 1], 100.0) << "poll " << i + 1 << " came too soon";
    // finalAt is the last turn of the loop before the final status was seen.
    EXPECT_GE (finalAt - times.answers.back(), 95.0) << "no pause after 0xFC";
}

//==============================================================================
// An answer that comes while nothing is outstanding (here: during the pause after a poll was
// answered) is dropped before the next request goes out, so that it cannot answer that one.
TEST (UpdateRunScripted, AnAnswerBetweenTwoRequestsIsDiscardedBeforeTheNextIsSent)
{
    std::mutex lock;
    juce::StringArray traces;
    bool injected = false;
    const auto r = runUpdate ("latency=2,busy=1", defaultScale, Controller::present,
                              [&] (UpdateManager&, ControllerModel&)
                              {
                                  // On the worker's own thread, right after it took the poll's
                                  // first answer: an extra "failed" reaches it before the pause
                                  // ends, along the controller's input road.
                                  TraceSink::setCallback ([&] (const juce::String& text)
                                  {
                                      const std::lock_guard<std::mutex> g (lock);
                                      traces.add (text);
                                      if (! injected && text.startsWith ("HID_UPDATE_ANS_PRGRESS_CHK(0xf7")
                                          && traces.joinIntoString ("").contains ("send HID_UPDATE_COM_PROGRESS_CHK."))
                                      {
                                          injected = true;
                                          const unsigned char fail[64] = { 0xFD, 0 };
                                          currentBus->sendInputReport (0, fail, sizeof (fail));
                                      }
                                  });
                              });
    ASSERT_TRUE (injected);
    EXPECT_EQ (r.final, UpdaterOwner::UPDATER_STATUS_COMPLETE) << r.failure.describe();
    EXPECT_EQ (r.counts, (Counts { 1, 1, blocks, chunks, 2 }));
    const auto all = traces.joinIntoString ("");
    EXPECT_TRUE (all.contains ("discarded a late answer(FAIL). @")) << all;
    EXPECT_FALSE (all.contains ("ERROR")) << all;
}

//==============================================================================
// The message thread kept busy: a window repainting, or another local user flooding it. The
// controller's answers still reach the worker, from the thread that received them.
TEST (UpdateRunBusyMessageThread, CompletesWhileTheMessageThreadIsBlockedForSecondsAtATime)
{
    // Limits of 1.5 s (3 s after an interim answer): an answer that had to wait for a message
    // thread blocked for four seconds would come too late for its request, while one that takes
    // the receiving thread's road has well over a second to spare on a loaded machine.
    const double scale = 0.15;
    int blocked = 0;
    const auto r = runUpdate ("latency=150,interim=2,busy=4", scale, Controller::present, {},
                              [&] (UpdateManager&, ControllerModel& model)
                              {
                                  // While the first and third images are announced, and during
                                  // the completion check.
                                  const auto c = model.getRequestCounts();
                                  const bool due = (blocked == 0 && c.block >= 1) || (blocked == 1 && c.block >= 3)
                                                   || (blocked == 2 && c.poll >= 1);
                                  if (due)
                                  {
                                      ++blocked;
                                      std::this_thread::sleep_for (std::chrono::seconds (4));
                                  }
                              });
    EXPECT_EQ (blocked, 3);
    EXPECT_EQ (r.final, UpdaterOwner::UPDATER_STATUS_COMPLETE) << r.failure.describe();
    EXPECT_EQ (r.failure.step, UpdateFailure::noStep) << r.failure.describe();
    // No answer lost (a lost one runs out a limit and fails the step) and none taken for another
    // request (the counts would differ, or a step would fail on a wrong code).
    EXPECT_EQ (r.counts, (Counts { 1, 1, blocks, chunks, 5 }));
    expectEveryFlaggedImageArrived (r);
    const auto all = r.traces.joinIntoString ("");
    EXPECT_FALSE (all.contains ("ERROR")) << all;
    EXPECT_FALSE (all.contains ("late answer")) << all;
}

//==============================================================================
namespace
{
    // Limits of 3 s for the quit tests: one further wait takes one limit, a second one would
    // take two, and the bound between them leaves a whole limit for a loaded machine.
    constexpr double quitScale = 0.3;
}

TEST (UpdateQuit, QuitDuringARunReturnsWithinOneFurtherWait)
{
    // Slow answers, so the run is in its data transfer when the quit comes.
    const double scale = quitScale;
    juce::int64 quitTookMs = -1;
    bool quitDone = false;
    const auto r = runUpdate ("latency=5,busy=0", scale, Controller::present, {},
                              [&] (UpdateManager& worker, ControllerModel& model)
                              {
                                  if (! quitDone && model.getRequestCounts().data >= 3)
                                  {
                                      const auto t0 = juce::Time::currentTimeMillis();
                                      worker.quitUpdate();
                                      quitTookMs = juce::Time::currentTimeMillis() - t0;
                                      quitDone = true;
                                  }
                              });
    ASSERT_TRUE (quitDone);
    EXPECT_EQ (r.final, UpdaterOwner::UPDATER_STATUS_FAILED);
    EXPECT_EQ (r.failure.kind, UpdateFailure::quit) << r.failure.describe();
    // The woken step fails; the completion poll's answer cannot be delivered while the message
    // thread is blocked in quitUpdate, so that one wait (10 s scaled) runs out, and no more.
    EXPECT_LT (quitTookMs, 2 * limit (10000, scale)) << "quit waited for more than one further wait";
    EXPECT_LT (r.counts.data, chunks) << "the transfer went on after the quit";
}

TEST (UpdateQuit, DestroyingARunningWorkerStopsItFirst)
{
    // An owner that forgets quitUpdate: the worker's destructor stops the run itself, within
    // one further wait, before it releases the device link.
    const testkit::ScopedTimeLimitScale limits (quitScale);
    const auto emulated = installEmulator ("latency=5,busy=0");
    testkit::TemporaryFolder folder ("kvx-update-run");
    ASSERT_TRUE (emulated != nullptr && folder.isValid());
    const auto file = TestFile::write (folder);
    StatusRelay owner;
    {
        auto worker = std::make_unique<UpdateManager> (&owner, file);
        auto model = currentBus->getModel (0);
        owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
        worker->startUpdate();
        pumpUntil ([&] { return model->getRequestCounts().data >= 2; });
        ASSERT_GE (model->getRequestCounts().data, 2);

        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        worker.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 2.0 * limit (10000, quitScale))
            << "the destructor waited for more than one further wait";
        EXPECT_LT (model->getRequestCounts().data, chunks);
    }
    // The final status the stopped run posted.
    pumpUntil ([&] { return owner.getStatus() == UpdaterOwner::UPDATER_STATUS_FAILED; });
    EXPECT_EQ (owner.getStatus(), UpdaterOwner::UPDATER_STATUS_FAILED);
}

TEST (UpdateQuit, QuitOutsideARunReturnsAtOnce)
{
    // The program's own limits: a quit that waited for any of the answer limits would take
    // 10 s; the bound leaves half of that for a loaded machine.
    const testkit::ScopedTimeLimitScale limits (1.0);
    const auto emulated = installEmulator ("");
    testkit::TemporaryFolder folder ("kvx-update-run");
    ASSERT_TRUE (emulated != nullptr && folder.isValid());
    StatusRelay owner;
    UpdateManager worker (&owner, TestFile::write (folder));
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    worker.quitUpdate();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, UpdateTimeLimits::startAnswerMs / 2.0);
    EXPECT_FALSE (worker.isThreadRunning());
}

//==============================================================================
TEST (UpdateWorkerEvents, OutsideARunArrivalAndRemovalBecomeStatuses)
{
    const auto emulated = installEmulator ("absent,arrive=100,version=0215");
    testkit::TemporaryFolder folder ("kvx-update-run");
    ASSERT_TRUE (emulated != nullptr && folder.isValid());
    StatusRelay owner;
    owner.showStatus (UpdaterOwner::UPDATER_STATUS_NOT_CONNECTED);
    const auto file = TestFile::write (folder);
    {
        UpdateManager worker (&owner, file);
        auto model = currentBus->getModel (0);
        EXPECT_EQ (worker.getCurrentVersionFromDevice(), -1);
        EXPECT_EQ (worker.getCurrentVersion(), -1);

        pumpUntil ([&] { return ! owner.getHistory().empty(); });
        ASSERT_EQ (owner.getHistory(), std::vector<Status> { UpdaterOwner::UPDATER_STATUS_CONNECTED });
        EXPECT_EQ (worker.getCurrentVersion(), 215);

        // The normal firmware's own reports arrive every 100 ms: copied, but no status, and
        // nobody is woken (a woken probe would be the only way to tell, and nothing runs).
        pumpFor (350);
        EXPECT_EQ (owner.getHistory().size(), 1u);

        model->detach();
        pumpUntil ([&] { return owner.getHistory().size() >= 2; });
        ASSERT_EQ (owner.getHistory().size(), 2u);
        EXPECT_EQ (owner.getHistory()[1], UpdaterOwner::UPDATER_STATUS_NOT_CONNECTED);
        EXPECT_EQ (worker.getCurrentVersion(), -1);
        EXPECT_EQ (worker.getCurrentVersionFromDevice(), -1);

        model->attach();
        pumpUntil ([&] { return owner.getHistory().size() >= 3; });
        ASSERT_EQ (owner.getHistory().size(), 3u);
        EXPECT_EQ (owner.getHistory()[2], UpdaterOwner::UPDATER_STATUS_CONNECTED);
        EXPECT_EQ (worker.getCurrentVersionFromDevice(), 0);
        EXPECT_EQ (worker.getCurrentVersion(), 215);
    }
}

TEST (UpdateWorkerEvents, RejectedFileNeverMatchesAndFailsAtOnce)
{
    struct Case { const char* name; std::function<juce::File (const testkit::TemporaryFolder&)> make; };
    const std::vector<Case> cases = {
        { "missing file", [] (const auto&) { return juce::File ("/nonexistent-dir/KVX-520_UP.upd"); } },
        { "system version 000", [] (const auto& folder) { return TestFile::write (folder, 0); } },
        { "corrupt CRC", [] (const auto& folder)
          {
              auto f = TestFile::write (folder);
              juce::MemoryBlock bytes;
              f.loadFileAsData (bytes);
              static_cast<unsigned char*> (bytes.getData())[36 + 36] ^= 0x01;   // first data byte of image 1
              f.replaceWithData (bytes.getData(), bytes.getSize());
              return f;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto emulated = installEmulator ("");
        testkit::TemporaryFolder folder ("kvx-update-run");
        ASSERT_TRUE (emulated != nullptr && folder.isValid());
        const auto file = c.make (folder);
        StatusRelay owner;
        {
            UpdateManager worker (&owner, file);
            EXPECT_FALSE (worker.isDeviceValid());
            EXPECT_EQ (worker.getDeviceId(), 0);
            pumpFor (250);   // the emulated controller is plugged in and chatting
            EXPECT_EQ (worker.getCurrentVersionFromDevice(), -1);
            EXPECT_TRUE (owner.getHistory().empty());

            owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
            worker.startUpdate();
            pumpUntil ([&] { return owner.getStatus() == UpdaterOwner::UPDATER_STATUS_FAILED; });
            EXPECT_EQ (owner.getStatus(), UpdaterOwner::UPDATER_STATUS_FAILED);
            EXPECT_TRUE (worker.waitForThreadToExit (5000));
            EXPECT_EQ (worker.getFailure().step, UpdateFailure::updateFile);
            EXPECT_EQ (currentBus->getWriteCount(), 0) << "a request was sent with a rejected file";
        }
    }
}

//==============================================================================
// The answer event by itself: what the worker is handed, in which order, and what it never is.
TEST (UpdateAnswerEvent, ReportsComeOutInOrderWithDeviceEventsFirstAndNoneDisplacesAnother)
{
    ResponseEvent event;
    ResponseEvent::Item item;

    // Back to back, as a fast controller sends them: its own status report, then two answers.
    event.deliver (1, 0x01, 0);
    event.deliver (2, 0xF7, 40);
    event.deliver (3, 0xF9, 50);
    event.wake();

    struct Expected { bool deviceEvent; int code; int value; };
    const Expected aDeviceEvent { true, 0, 0 };
    const auto report = [] (int code, int value) { return Expected { false, code, value }; };
    for (const auto& e : { aDeviceEvent, report (0x01, 0), report (0xF7, 40), report (0xF9, 50) })
    {
        ASSERT_TRUE (event.wait (0, item));
        EXPECT_EQ (item.deviceEvent, e.deviceEvent);
        EXPECT_EQ (item.code, e.code);
        EXPECT_EQ (item.value, e.value);
    }
    EXPECT_FALSE (event.wait (0, item)) << "a report was handed out twice";
}

// A sleeping waiter is woken by a report or a device event from another thread, and only sleeps
// out its limit when nothing comes. The ping-pong is a stop-and-wait link at full speed: a wake-up
// lost between the waiter's last look and its sleep would show as a wait that runs into its limit.
TEST (UpdateAnswerEvent, ASleepingWaiterIsWokenByWhatComesAndNeverMissesIt)
{
    using Clock = ResponseEvent::Clock;
    struct Case { const char* name; int sendAfterMs; bool deviceEvent; bool expectItem; };
    const Case cases[] = {
        { "a report while asleep", 50, false, true },
        { "a device event while asleep", 50, true, true },
        { "nothing comes", -1, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ResponseEvent event;
        ResponseEvent::Item item;
        std::thread sender ([&]
        {
            if (c.sendAfterMs < 0)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (c.sendAfterMs));
            if (c.deviceEvent)
                event.wake();
            else
                event.deliver (1, 0xF9, 7);
        });
        const auto started = Clock::now();
        const bool got = event.wait (c.expectItem ? 20000 : 300, item);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count();
        sender.join();
        EXPECT_EQ (got, c.expectItem);
        if (c.expectItem)
        {
            EXPECT_EQ (item.deviceEvent, c.deviceEvent);
            EXPECT_LT (tookMs, 10000) << "woken only by its limit";
        }
        else
            EXPECT_GE (tookMs, 300) << "a wait with nothing to wake it ended before its limit";
    }

    ResponseEvent requests, answers;
    constexpr int exchanges = 20000;
    std::thread controller ([&]
    {
        ResponseEvent::Item request;
        for (int i = 1; i <= exchanges; ++i)
        {
            if (! requests.wait (10000, request))
                return;
            answers.deliver ((uint64_t) i, 0xF9, 0);
        }
    });
    int answered = 0;
    ResponseEvent::Item answer;
    for (int i = 1; i <= exchanges; ++i)
    {
        requests.deliver ((uint64_t) i, 0xF3, 0);
        if (! answers.wait (10000, answer))
            break;
        ++answered;
    }
    controller.join();
    EXPECT_EQ (answered, exchanges) << "a wake-up was lost";
}

TEST (UpdateAnswerEvent, ASecondCopyOrAnOlderReportIsDropped)
{
    ResponseEvent event;
    ResponseEvent::Item item;

    EXPECT_TRUE (event.deliver (5, 0xF9, 10));
    EXPECT_FALSE (event.deliver (5, 0xF9, 10)) << "the message thread's copy of an early report";
    EXPECT_FALSE (event.deliver (4, 0xFA, 0)) << "an older report behind a newer one";
    EXPECT_TRUE (event.deliver (0, 0xFB, 20)) << "an unnumbered report is always taken";
    EXPECT_TRUE (event.deliver (6, 0xFE, 30));

    std::vector<int> codes;
    while (event.wait (0, item))
        codes.push_back (item.code);
    EXPECT_EQ (codes, (std::vector<int> { 0xF9, 0xFB, 0xFE }));

    // Reset forgets what is queued, not what was delivered.
    event.reset();
    EXPECT_FALSE (event.deliver (6, 0xFE, 30));
}

TEST (UpdateAnswerEvent, TakingTheUnreadReportsLeavesADeviceEventAndAFloodKeepsTheAnswers)
{
    ResponseEvent event;
    ResponseEvent::Item item;

    event.deliver (1, 0xF9, 0);
    event.wake();
    const auto taken = event.takeReports();
    ASSERT_EQ (taken.size(), 1u);
    EXPECT_EQ (taken[0].code, 0xF9);
    ASSERT_TRUE (event.wait (0, item));
    EXPECT_TRUE (item.deviceEvent) << "a removal between two requests must still end the next wait";

    // A controller that floods the link with reports of its own while one answer is unread.
    event.deliver (10, 0xF8, 0);
    for (uint64_t n = 11; n < 11 + 3 * ResponseEvent::capacity; ++n)
        event.deliver (n, 0x01, 0);
    const auto kept = event.takeReports();
    EXPECT_EQ (kept.size(), ResponseEvent::capacity);
    ASSERT_FALSE (kept.empty());
    EXPECT_EQ (kept.front().code, 0xF8) << "the answer was pushed out by status reports";
}

TEST (UpdateAnswerEvent, AWaitRunsOutAtItsDeadlineWhenNothingCame)
{
    ResponseEvent event;
    ResponseEvent::Item item;
    const auto deadline = ResponseEvent::Clock::now() + std::chrono::milliseconds (30);
    EXPECT_FALSE (event.waitUntil (deadline, item));
    EXPECT_GE (ResponseEvent::Clock::now(), deadline);
}

//==============================================================================
// The relay between the worker and the command line: a device event that the device thread
// posts just after (or just before) the worker's own status must not replace it, or the front
// end waits for a final status that it has already been given.
TEST (StatusRelayOrder, DeviceEventsAfterAFinalStatusLeaveItStanding)
{
    struct Case { Status final; Status event; int delayMs; };
    std::vector<Case> cases;
    for (auto final : { UpdaterOwner::UPDATER_STATUS_COMPLETE, UpdaterOwner::UPDATER_STATUS_FAILED })
        for (auto event : { UpdaterOwner::UPDATER_STATUS_CONNECTED, UpdaterOwner::UPDATER_STATUS_NOT_CONNECTED })
            for (int delayMs : { 0, 1, 5, 20, 60 })
                cases.push_back ({ final, event, delayMs });

    for (const auto& k : cases)
    {
        SCOPED_TRACE (testing::Message() << "final " << k.final << ", event " << k.event << " " << k.delayMs << " ms later");
        StatusRelay owner;
        owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);

        // The worker's thread and the device thread post; the message loop runs meanwhile.
        std::thread poster ([&]
        {
            owner.setUpdateStatus (UpdaterOwner::UPDATER_STATUS_UPDATING);
            owner.setUpdateStatus (k.final);
            if (k.delayMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (k.delayMs));
            owner.setUpdateStatus (k.event);
        });
        for (int i = 0; i < 2000 && owner.getHistory().size() + (size_t) owner.getSetAsideCount() < 3; ++i)
            pumpFor (5);
        poster.join();
        owner.applyPending();

        EXPECT_EQ (owner.getStatus(), k.final);
        EXPECT_FALSE (owner.isUpdateState());
        EXPECT_EQ (owner.getHistory(), (std::vector<Status> { UpdaterOwner::UPDATER_STATUS_UPDATING, k.final }));
        EXPECT_EQ (owner.getSetAsideCount(), 1);
    }
}

TEST (StatusRelayOrder, DeviceEventBetweenStartAndUpdatingKeepsTheRunShown)
{
    // Posted in both orders: before the worker's updating status it is shown until that comes;
    // after it, it is set aside. Either way the run ends up shown as a run.
    for (bool eventFirst : { true, false })
    {
        SCOPED_TRACE (eventFirst ? "event, then updating" : "updating, then event");
        StatusRelay owner;
        owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
        if (eventFirst)
            owner.setUpdateStatus (UpdaterOwner::UPDATER_STATUS_NOT_CONNECTED);
        owner.setUpdateStatus (UpdaterOwner::UPDATER_STATUS_UPDATING);
        if (! eventFirst)
            owner.setUpdateStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
        owner.applyPending();

        EXPECT_EQ (owner.getStatus(), UpdaterOwner::UPDATER_STATUS_UPDATING);
        EXPECT_TRUE (owner.isUpdateState()) << "the worker's answers would be dropped";
        EXPECT_EQ (owner.getSetAsideCount(), eventFirst ? 0 : 1);

        // A new run of the front end's own starts over.
        owner.showStatus (UpdaterOwner::UPDATER_STATUS_CONNECTED);
        owner.setUpdateStatus (UpdaterOwner::UPDATER_STATUS_NOT_CONNECTED);
        owner.applyPending();
        EXPECT_EQ (owner.getStatus(), UpdaterOwner::UPDATER_STATUS_NOT_CONNECTED);
    }
}
