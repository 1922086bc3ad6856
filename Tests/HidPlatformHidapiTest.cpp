// The real backend where no controller is needed: the report-ID framing, the udev event rules,
// a start on this machine that must find no controller and fail nothing, the reader's loop
// against failing reads, and the backend over a played device (interrupted reads, a controller
// held by another updater).
#include "HidTestSupport.h"

#include "HidCtrl.h"
#include "HidPlatformHidapi_linux.h"
#include "HidReadLoop.h"
#include "HidTrace.h"
#include "UsbIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hidtest;

// hidapi expects the report ID as the first byte of a write, 0 for a device without numbered
// reports, so 64 bytes become 65. The report starts with 0xF0 so that the added 0 cannot be
// mistaken for its own first byte.
TEST (HidapiFraming, ReportIdZeroGoesInFrontOfTheReport)
{
    std::vector<unsigned char> report (64);
    for (size_t i = 0; i < report.size(); ++i)
        report[i] = (unsigned char) (0xF0 + i);

    const auto framed = HidPlatformHidapi::frameOutputReport (report.data(), report.size());
    ASSERT_EQ (framed.size(), 65u);
    EXPECT_EQ (framed[0], 0);
    EXPECT_EQ (std::vector<unsigned char> (framed.begin() + 1, framed.end()), report);

    // The added byte does not depend on a full-sized report: one byte becomes two.
    const unsigned char one[] = { 0xAB };
    EXPECT_EQ (HidPlatformHidapi::frameOutputReport (one, 1), (std::vector<unsigned char> { 0, 0xAB }));
}

TEST (HidapiUdev, EventsBecomeArrivalsAndRemovalsOfHidrawNodesOnly)
{
    using Kind = HidPlatformHidapi::UdevEvent::Kind;
    struct Case
    {
        const char* action;
        const char* subsystem;
        const char* devnode;
        Kind kind;
    };
    // The two accepted rows come first; each later row breaks one condition: another action,
    // another subsystem, a node without a number, a node of another kind, or a null where udev
    // gave no value.
    const std::vector<Case> cases = {
        { "add", "hidraw", "/dev/hidraw0", Kind::added },
        { "remove", "hidraw", "/dev/hidraw12", Kind::removed },
        { "change", "hidraw", "/dev/hidraw0", Kind::ignore },
        { "bind", "hidraw", "/dev/hidraw0", Kind::ignore },
        { "add", "usb", "/dev/bus/usb/001/004", Kind::ignore },
        { "add", "hidraw", "/dev/hidrawX", Kind::ignore },
        { "add", "hidraw", "/dev/input/event3", Kind::ignore },
        { "add", "hidraw", nullptr, Kind::ignore },
        { nullptr, "hidraw", "/dev/hidraw0", Kind::ignore },
    };

    for (const auto& c : cases)
    {
        const auto event = HidPlatformHidapi::parseUdevEvent (c.action, c.subsystem, c.devnode);
        EXPECT_EQ (event.kind, c.kind) << (c.action ? c.action : "(null)") << " " << c.subsystem << " " << (c.devnode ? c.devnode : "(null)");
        if (c.kind != Kind::ignore)
        {
            EXPECT_EQ (event.path, juce::String (c.devnode));
        }
        else
        {
            // An ignored event carries no path, so nothing can be opened or closed by mistake on
            // its account.
            EXPECT_TRUE (event.path.isEmpty());
        }
    }

    // Both the /dev/ prefix and a number are required; a name lacking either gives an empty
    // string.
    EXPECT_EQ (HidPlatformHidapi::hidrawName ("/dev/hidraw7"), "hidraw7");
    EXPECT_EQ (HidPlatformHidapi::hidrawName ("/dev/hidraw"), "");
    EXPECT_EQ (HidPlatformHidapi::hidrawName ("hidraw7"), "");
}

TEST (HidapiPolling, ListComparisonFindsArrivalsRemovalsAndReusedNodes)
{
    // Swaps the last two arguments for listedDevice(), so that the table reads path, product,
    // location.
    auto dev = [] (const char* path, long product, const char* location) { return listedDevice (path, location, product); };
    struct Case
    {
        const char* what;
        std::vector<HidPlatform::DeviceInfo> before, now;
        std::vector<juce::String> removed, added;
    };
    // In the reused-node row the path stays /dev/hidraw0 while product and location change.
    // Comparing paths alone would miss it; the node must be reported as removed and also as added,
    // so that the old device is let go before the new one is looked at.
    const std::vector<Case> cases = {
        { "nothing changed", { dev ("/dev/hidraw0", 1, "a") }, { dev ("/dev/hidraw0", 1, "a") }, {}, {} },
        { "one arrived", { dev ("/dev/hidraw0", 1, "a") }, { dev ("/dev/hidraw0", 1, "a"), dev ("/dev/hidraw1", 1, "b") },
          {}, { "/dev/hidraw1" } },
        { "one left", { dev ("/dev/hidraw0", 1, "a"), dev ("/dev/hidraw1", 1, "b") }, { dev ("/dev/hidraw1", 1, "b") },
          { "/dev/hidraw0" }, {} },
        { "node number reused by another device", { dev ("/dev/hidraw0", 1, "a") }, { dev ("/dev/hidraw0", 2, "c") },
          { "/dev/hidraw0" }, { "/dev/hidraw0" } },
        { "everything left", { dev ("/dev/hidraw0", 1, "a"), dev ("/dev/hidraw1", 1, "b") }, {},
          { "/dev/hidraw0", "/dev/hidraw1" }, {} },
    };

    for (const auto& c : cases)
    {
        // Removed devices come back as paths, added ones as full descriptions, because a device
        // that has left has nothing more to ask. The vectors are compared with their order.
        const auto change = HidPlatformHidapi::compareDeviceLists (c.before, c.now);
        EXPECT_EQ (change.removed, c.removed) << c.what;
        std::vector<juce::String> added;
        for (const auto& d : change.added)
            added.push_back (d.path);
        EXPECT_EQ (added, c.added) << c.what;
    }
}

TEST (HidapiBackend, StartsOnThisMachineAndFindsNoController)
{
    auto platform = HidPlatformHidapi::create();
    ASSERT_NE (platform, nullptr);

    const auto devices = platform->getDevices();
    // The test needs a machine without the controller and fails with its path if one is plugged
    // in. Other HID devices may be present.
    for (size_t i = 0; i < devices.size(); ++i)
    {
        EXPECT_FALSE (devices[i].vendorId == kvx::usbVendorId && devices[i].productId == kvx::usbProductId)
            << "a controller is attached to this machine: " << devices[i].path;
        if (i > 0)
        {
            // The list must come sorted by location; equal locations are allowed.
            EXPECT_LE (devices[i - 1].location, devices[i].location);
        }
    }

    // Nothing to open, nothing to write to.
    EXPECT_FALSE (platform->openDevice ("/dev/hidraw-not-there"));
    // A write to a path that was not opened has to fail by itself, without an open on the way.
    const unsigned char report[64] = {};
    EXPECT_FALSE (platform->writeReport ("/dev/hidraw-not-there", report, sizeof (report)));
}

TEST (HidapiBackend, LinkComesUpWithoutControllerAndGoesDownCleanly)
{
    HidPlatform::setFactory (nullptr);   // the real backend
    RecordingHandler handler;
    HidCtrl ctrl;
    handler.ctrl = &ctrl;
    ASSERT_TRUE (ctrl.initialize (&handler, 1));
    // With no controller the link is up all the same: state and version are 0 and a send is
    // refused.
    EXPECT_EQ (ctrl.getState(), 0);
    EXPECT_EQ (ctrl.getVersion(), 0);
    EXPECT_FALSE (ctrl.setData (makeReport ({ 0xF2 }).data(), 64));

    pumpFor (100);   // the monitor (or the fallback poll) runs without raising anything
    EXPECT_TRUE (handler.events.empty());
    ctrl.finalize();
}

//==============================================================================
// The reader's loop against a scripted read: each entry is one read's result (a report of that
// many bytes, 0 for nothing in time, -1 for a failed read); when the script runs out the read
// sets the stop and fails, as a read does when the device is unplugged and closed, so the loop
// can end only through the stop.
namespace
{
    struct ScriptedRead
    {
        std::vector<int> script;
        std::atomic<bool> stop { false };
        size_t reads = 0;
        std::vector<size_t> delivered;
        std::vector<juce::String> traces;
        std::vector<int> pauses;

        // The functions hold a pointer to this object, so it has to stay in place until the loop
        // has returned.
        HidReadLoop::Calls calls()
        {
            HidReadLoop::Calls c;
            c.read = [this] (unsigned char* buffer, size_t size, int) -> int
            {
                // The read past the end is counted too, which is why a complete run shows
                // script.size() + 1 reads.
                if (reads >= script.size())
                {
                    stop = true;
                    ++reads;
                    return -1;
                }
                const int n = script[reads++];
                // A failed read gives n = -1 and writes nothing; a scripted length above the
                // buffer size is cut to it.
                for (int i = 0; i < n && (size_t) i < size; ++i)
                    buffer[i] = (unsigned char) i;
                return n;
            };
            c.describeError = [] { return juce::String ("Interrupted system call"); };
            c.deliver = [this] (const unsigned char*, size_t length) { delivered.push_back (length); };
            c.trace = [this] (const juce::String& text) { traces.push_back (text); };
            // Pauses are noted, not slept, so hundreds of failed reads cost no time.
            c.pause = [this] (int ms) { pauses.push_back (ms); };
            return c;
        }
    };

    // Parentheses matter here: with braces the vector would hold the two numbers instead of that
    // many copies.
    std::vector<int> repeated (int value, int times) { return std::vector<int> ((size_t) times, value); }

    std::vector<int> joined (std::initializer_list<std::vector<int>> parts)
    {
        std::vector<int> all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    }
}

TEST (HidapiReadLoop, FailedReadsAreReadAgainAndOnlyTheStopEndsTheLoop)
{
    struct Case
    {
        const char* what;
        std::vector<int> script;
        std::vector<size_t> delivered;
        size_t traceLines;   // first failure of a run, every 50th, the recovery; the last read's failure
    };
    // The last failure, from the read that sets the stop, adds a line to every row whose run was
    // not already failing. 120 failures give lines at 1, 50 and 100, then the recovery, then that
    // last one: 5. In the final row 499 failures and the stopping read make one run of 500: the
    // first line and ten multiples of 50, so 11.
    const std::vector<Case> cases = {
        { "no failure", { 64, 0, 10 }, { 64, 10 }, 1 },
        { "one interrupted read between two answers", { 64, -1, 10 }, { 64, 10 }, 3 },
        { "failures split by an empty read are two runs", { -1, 0, -1, -1, 3 }, { 3 }, 5 },
        { "a long run of failures, then a report", joined ({ repeated (-1, 120), { 64 } }), { 64 }, 5 },
        { "failures until the stop, as a removed device gives", joined ({ { 64 }, repeated (-1, 499) }), { 64 }, 11 },
    };

    for (const auto& c : cases)
    {
        ScriptedRead read;
        read.script = c.script;
        // Runs on the test's own thread and comes back only when the stop is set, so the results
        // below can be read without a lock.
        HidReadLoop::run (read.calls(), read.stop, "/dev/hidraw9");

        // Every scripted read happened, then the one that set the stop: nothing ended it earlier.
        EXPECT_EQ (read.reads, c.script.size() + 1) << c.what;
        EXPECT_EQ (read.delivered, c.delivered) << c.what;
        EXPECT_EQ (read.traces.size(), c.traceLines) << c.what;
        // Even the row without failures has a line, from the stopping read; the first line must
        // name both the node and the error.
        if (! read.traces.empty())
        {
            EXPECT_TRUE (read.traces.front().contains ("/dev/hidraw9")) << c.what;
            EXPECT_TRUE (read.traces.front().contains ("Interrupted system call")) << c.what;
        }
        // Zero is a valid pause, since the first retry is immediate; the upper limit bounds how
        // long a stop could wait for a sleeping reader.
        for (int ms : read.pauses)
        {
            EXPECT_GE (ms, 0) << c.what;
            EXPECT_LE (ms, HidReadLoop::maxRetryDelayMs) << c.what;
        }
    }
}

TEST (HidapiReadLoop, AnInterruptedReadIsReadAgainAtOnceAndLaterOnesEverMoreSlowly)
{
    // The argument is the number of failures in a row, counted from 1.
    EXPECT_EQ (HidReadLoop::retryDelayMs (1), 0);
    int previous = 0;
    // From the second failure on the delay is above zero, so a dead device cannot keep the reader
    // spinning, and it does not shrink as the run grows.
    for (int n = 2; n <= 1000; ++n)
    {
        const int delay = HidReadLoop::retryDelayMs (n);
        EXPECT_GE (delay, previous) << n;
        EXPECT_GT (delay, 0) << n;
        EXPECT_LE (delay, HidReadLoop::maxRetryDelayMs) << n;
        previous = delay;
    }
    // By the 1000th failure the limit has been reached, not merely respected.
    EXPECT_EQ (previous, HidReadLoop::maxRetryDelayMs);
}

//==============================================================================
// The backend itself over a played device: the node is a temporary file (it carries the
// advisory lock like a device node does), the hidapi calls are the test's.
namespace
{
    // Stands in for hidapi. The reader thread and the test both use it, so its counters and queue
    // are touched under the lock once a device is open.
    struct PlayedDevice
    {
        std::mutex lock;
        std::deque<std::vector<unsigned char>> pending;   // reports the next reads give
        int failuresToGive = 0;                           // failed reads to give first
        int reads = 0, closes = 0;
        // Only the addresses are used, as opaque handles; nothing reads through them.
        char handles[2] = {};                             // two distinct handle addresses

        HidPlatformHidapi::DeviceCalls calls()
        {
            HidPlatformHidapi::DeviceCalls c;
            // Handles alternate, so two opens in a row get different addresses. The counter is
            // static and thus shared by all played devices, which does not matter as long as
            // nothing depends on which address comes first.
            c.open = [this] (const char*)
            {
                const std::lock_guard<std::mutex> sl (lock);
                static int next = 0;
                return reinterpret_cast<hid_device_*> (&handles[next++ % 2]);
            };
            // Failures are given before any queued report. With neither, the read waits 2 ms and
            // gives 0, whatever timeout was asked for; the inner block ends first, so the lock is
            // not held during that sleep.
            c.readTimeout = [this] (hid_device_*, unsigned char* buffer, size_t size, int) -> int
            {
                {
                    const std::lock_guard<std::mutex> sl (lock);
                    ++reads;
                    if (failuresToGive > 0)
                    {
                        --failuresToGive;
                        return -1;
                    }
                    if (! pending.empty())
                    {
                        const auto report = pending.front();
                        pending.pop_front();
                        // A report longer than the buffer is cut, and the rest is gone, because
                        // the entry has already left the queue.
                        const auto n = std::min (size, report.size());
                        std::memcpy (buffer, report.data(), n);
                        return (int) n;
                    }
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
                return 0;
            };
            // Claims that everything was written, so a refused writeReport() in these tests comes
            // from the backend and not from the device.
            c.write = [] (hid_device_*, const unsigned char*, size_t length) { return (int) length; };
            c.close = [this] (hid_device_*)
            {
                const std::lock_guard<std::mutex> sl (lock);
                ++closes;
            };
            c.describeError = [] (hid_device_*) { return juce::String ("hid_read_timeout: error while polling: Interrupted system call"); };
            return c;
        }

        int readCount() { const std::lock_guard<std::mutex> sl (lock); return reads; }
        int closeCount() { const std::lock_guard<std::mutex> sl (lock); return closes; }
    };

    // No lock is needed for the reports: hidInputReport() comes on the message thread, which is
    // the thread that runs the test body.
    struct ReportListener : public HidPlatform::Listener
    {
        std::vector<std::vector<unsigned char>> reports;
        void hidDeviceArrived (const HidPlatform::DeviceInfo&) override {}
        void hidDeviceRemoved (const juce::String&) override {}
        void hidInputReport (const juce::String&, const unsigned char* data, size_t length, uint64_t) override
        {
            reports.emplace_back (data, data + length);
        }
    };

    // The trace writer is a plain function and can carry no object, so its lines and their lock
    // live at namespace level.
    std::mutex traceLock;
    std::vector<juce::String> traceLines;
    void collectTrace (const char* text)
    {
        const std::lock_guard<std::mutex> sl (traceLock);
        traceLines.emplace_back (text);
    }

    // Clears the lines left by an earlier test before installing the writer, so a match belongs to
    // the current one. The lines are shared, so two collectors must not live at once.
    struct ScopedTraceCollector
    {
        ScopedTraceCollector() { { const std::lock_guard<std::mutex> sl (traceLock); traceLines.clear(); } HidTrace::setWriter (&collectTrace); }
        ~ScopedTraceCollector() { HidTrace::setWriter (nullptr); }
        bool contains (const juce::String& part)
        {
            const std::lock_guard<std::mutex> sl (traceLock);
            return std::any_of (traceLines.begin(), traceLines.end(), [&] (const juce::String& l) { return l.contains (part); });
        }
    };
}

TEST (HidapiBackend, AnsweredReportsStillArriveAfterInterruptedReads)
{
    // Declared first so that it goes last, after the platform that traces into it.
    ScopedTraceCollector trace;
    juce::TemporaryFile node;
    ASSERT_TRUE (node.getFile().create());
    const auto path = node.getFile().getFullPathName();

    PlayedDevice played;
    // The reader meets three failures and then the queued report; a loop that ended at a failed
    // read would leave it undelivered.
    played.failuresToGive = 3;   // three interrupted waits before the controller answers
    played.pending.push_back ({ 0xF9, 0x01, 0x02 });
    auto platform = HidPlatformHidapi::create (played.calls());
    ASSERT_NE (platform, nullptr);
    ReportListener listener;
    // Set before the device is opened, as the report is already queued and can be read at once.
    platform->setListener (&listener);

    ASSERT_TRUE (platform->openDevice (path));
    ASSERT_TRUE (pumpUntil ([&] { return ! listener.reports.empty(); }, 30000));
    EXPECT_EQ (listener.reports.front(), (std::vector<unsigned char> { 0xF9, 0x01, 0x02 }));
    EXPECT_TRUE (trace.contains ("Interrupted system call"));
    EXPECT_TRUE (trace.contains ("works again"));

    // The reader still reads: a later answer arrives too.
    {
        // Both changes happen under one lock, so the reader cannot take the new report before the
        // new failure.
        const std::lock_guard<std::mutex> sl (played.lock);
        played.failuresToGive = 1;
        played.pending.push_back ({ 0xFC, 0x00 });
    }
    ASSERT_TRUE (pumpUntil ([&] { return listener.reports.size() >= 2; }, 30000));
    EXPECT_EQ (listener.reports.back(), (std::vector<unsigned char> { 0xFC, 0x00 }));

    // Closing (what a removal does) ends the reading and closes both handles.
    platform->closeDevice (path);
    // openDevice() had opened two handles on the node, and both must be closed by the time
    // closeDevice() returns.
    EXPECT_EQ (played.closeCount(), 2);
    const int readsAtClose = played.readCount();
    pumpFor (50);
    // The count was taken right after the close, so a reader still running would have raised it
    // during the 50 ms.
    EXPECT_EQ (played.readCount(), readsAtClose);
    // The listener was declared after the platform and is destroyed before it, so the platform has
    // to let go of it here.
    platform->setListener (nullptr);
}

TEST (HidapiBackend, AControllerHeldByAnotherUpdaterIsNotTakenUntilItIsLetGo)
{
    juce::TemporaryFile node;
    ASSERT_TRUE (node.getFile().create());
    const auto path = node.getFile().getFullPathName();

    // Two backends in one process play the two updaters. This works only with a lock that tells
    // separate opens apart; a POSIX fcntl record lock belongs to the process and would not refuse
    // the second.
    PlayedDevice first, second;
    auto holder = HidPlatformHidapi::create (first.calls());
    auto other = HidPlatformHidapi::create (second.calls());
    ASSERT_TRUE (holder != nullptr && other != nullptr);

    ASSERT_TRUE (holder->openDevice (path));
    // A backend's own lock does not count as held elsewhere.
    EXPECT_FALSE (holder->isLockedElsewhere (path));

    EXPECT_FALSE (other->openDevice (path));
    // The failed open alone could mean a missing node or a lack of rights; this answer tells the
    // lock apart from those.
    EXPECT_TRUE (other->isLockedElsewhere (path));
    EXPECT_EQ (second.readCount(), 0);   // nothing was opened behind the lock's back
    const unsigned char report[64] = { 0xF2 };
    EXPECT_FALSE (other->writeReport (path, report, sizeof (report)));

    holder->closeDevice (path);
    // Closing gives up the lock at once, and the earlier refusal leaves nothing behind that would
    // stop a new try.
    EXPECT_TRUE (other->openDevice (path));
    EXPECT_FALSE (other->isLockedElsewhere (path));
    other->closeDevice (path);
}

// Whether a node may be opened is asked without taking it: a node this user may not open, one
// another updater holds, and a free one. Run as root, the refused user is nobody, in a child.
TEST (HidapiBackend, AccessOfANodeTellsPermissionFromInUse)
{
    using Access = HidPlatform::Access;
    juce::TemporaryFile free, closed, held;
    for (auto* f : { &free, &closed, &held })
        ASSERT_TRUE (f->getFile().create());
    // Mode 0 takes every right away, from the owner too.
    ASSERT_EQ (::chmod (closed.getFile().getFullPathName().toRawUTF8(), 0), 0);

    PlayedDevice holderDevice;
    auto holder = HidPlatformHidapi::create (holderDevice.calls());
    ASSERT_TRUE (holder != nullptr);
    ASSERT_TRUE (holder->openDevice (held.getFile().getFullPathName()));

    EXPECT_EQ (HidPlatformHidapi::accessOfNode (free.getFile().getFullPathName()), Access::ok);
    // The holder sits in this very process and still counts as another: the static query knows
    // nothing of who holds the node. probeAccess() on the holder itself gives the same answer.
    EXPECT_EQ (HidPlatformHidapi::accessOfNode (held.getFile().getFullPathName()), Access::inUse);
    EXPECT_EQ (holder->probeAccess (held.getFile().getFullPathName()), Access::inUse);
    // Asking took nothing: the holder still holds it, and the free one is still free.
    EXPECT_EQ (HidPlatformHidapi::accessOfNode (free.getFile().getFullPathName()), Access::ok);

    const auto closedPath = closed.getFile().getFullPathName();
    // Root passes over file permission bits, so mode 0 would not refuse it and the check needs an
    // ordinary user.
    if (::geteuid() != 0)
    {
        EXPECT_EQ (HidPlatformHidapi::accessOfNode (closedPath), Access::permissionDenied);
    }
    else
    {
        // Giving up root cannot be undone, so a child does it and the test process keeps its
        // rights.
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // The group goes first, because after setuid() the process may no longer change it.
            // The child leaves by _exit(), which skips the exit handlers and buffered output it
            // inherited from the test program.
            if (::setgid (65534) != 0 || ::setuid (65534) != 0)
                ::_exit (90);
            ::_exit (HidPlatformHidapi::accessOfNode (closedPath) == Access::permissionDenied ? 0 : 91);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        // A child ended by a signal has no exit status, so this is checked before the status is
        // read.
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 0) << "90: could not become nobody; 91: the node was not refused";
    }
    EXPECT_STREQ (HidPlatform::accessName (Access::permissionDenied), "permission-denied");
    EXPECT_STREQ (HidPlatform::accessName (Access::inUse), "in-use");
    holder->closeDevice (held.getFile().getFullPathName());
}

//==============================================================================
// The early road: each report is shown on the reader thread when it is read, numbered, and then
// handed to the message thread with the same number.
namespace
{
    // Records both roads of a report. The early list is filled on the reader thread and the late
    // one on the message thread, so both are guarded by the one lock.
    struct EarlyListener : public HidPlatform::Listener
    {
        // earlyBefore holds how many early calls had been noted when a late one came; it has no
        // meaning for early entries, which set it to 0.
        struct Seen { uint64_t sequence; std::vector<unsigned char> data; bool onMessageThread; size_t earlyBefore; };

        std::mutex lock;
        std::vector<Seen> early, late;
        std::function<void()> duringEarlyCall;

        void hidDeviceArrived (const HidPlatform::DeviceInfo&) override {}
        void hidDeviceRemoved (const juce::String&) override {}
        void hidInputReport (const juce::String&, const unsigned char* data, size_t length, uint64_t sequence) override
        {
            const std::lock_guard<std::mutex> sl (lock);
            // The size of the early list is read under the same lock that adds to it, so it gives
            // a true order between the two threads.
            late.push_back ({ sequence, { data, data + length }, juce::MessageManager::getInstance()->isThisTheMessageThread(), early.size() });
        }
        bool hidInputReportReceived (const juce::String&, const unsigned char* data, size_t length, uint64_t sequence) override
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                early.push_back ({ sequence, { data, data + length }, juce::MessageManager::getInstance()->isThisTheMessageThread(), 0 });
            }
            // Called after the lock is released: a test can hold the reader here for long while
            // the lists stay readable.
            if (duringEarlyCall)
                duringEarlyCall();
            // With false the report still takes the message thread road as well, as the late list
            // shows.
            return false;
        }
        size_t lateCount() { const std::lock_guard<std::mutex> sl (lock); return late.size(); }
        size_t earlyCount() { const std::lock_guard<std::mutex> sl (lock); return early.size(); }
    };
}

TEST (HidapiBackend, EachReportIsShownOnTheReaderThreadFirstAndKeepsItsNumberOnTheMessageThread)
{
    juce::TemporaryFile node;
    ASSERT_TRUE (node.getFile().create());
    const auto path = node.getFile().getFullPathName();

    PlayedDevice played;
    played.pending = { { 0xF9, 0x01 }, { 0x01, 0x00 }, { 0xFC, 0x64 } };
    auto platform = HidPlatformHidapi::create (played.calls());
    ASSERT_NE (platform, nullptr);
    EarlyListener listener;
    platform->setListener (&listener);
    ASSERT_TRUE (platform->openDevice (path));
    // Waits for the late road; each report must have passed the early one by then.
    ASSERT_TRUE (pumpUntil ([&] { return listener.lateCount() == 3; }, 30000));
    platform->closeDevice (path);
    platform->setListener (nullptr);

    // The device is closed and the listener taken off, so no other thread adds to the lists and
    // they are read without the lock.
    ASSERT_EQ (listener.early.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FALSE (listener.early[i].onMessageThread);
        EXPECT_TRUE (listener.late[i].onMessageThread);
        EXPECT_EQ (listener.early[i].data, listener.late[i].data);
        EXPECT_EQ (listener.early[i].sequence, listener.late[i].sequence);
        // Report i is the (i + 1)th, so at least i + 1 early calls must be noted by then: for the
        // first report 1, for the third 3.
        EXPECT_GT (listener.late[i].earlyBefore, i) << "the message thread had it before the reader showed it";
        if (i > 0)
        {
            // Numbers must grow strictly; neither the first value nor the step is fixed here.
            EXPECT_GT (listener.early[i].sequence, listener.early[i - 1].sequence);
        }
    }
}

TEST (HidapiBackend, ClosingAndStoppingWaitForAReportBeingShownOnTheReaderThread)
{
    // Both ways of ending the calls give the same promise, so each gets a fresh platform and
    // listener.
    for (const bool stopListening : { false, true })
    {
        SCOPED_TRACE (stopListening ? "setListener (nullptr)" : "closeDevice");
        juce::TemporaryFile node;
        ASSERT_TRUE (node.getFile().create());
        const auto path = node.getFile().getFullPathName();

        PlayedDevice played;
        played.pending = { { 0xF9, 0x01 } };
        auto platform = HidPlatformHidapi::create (played.calls());
        ASSERT_NE (platform, nullptr);

        // The reader is held inside its call until the test lets it go; what it sees on its way
        // out tells whether the other side had returned meanwhile.
        std::mutex gate;
        std::condition_variable changed;
        // These two are guarded by gate; the flags below are atomic because the test sets one
        // without taking it.
        bool inside = false, release = false;
        std::atomic<bool> returned { false }, returnedWhileInside { false };
        EarlyListener listener;
        listener.duringEarlyCall = [&]
        {
            std::unique_lock<std::mutex> g (gate);
            inside = true;
            changed.notify_all();
            // The condition also covers a release that came before the wait and a wake-up without
            // cause. Waiting gives up the gate, which lets the test see inside and the releaser
            // set release.
            changed.wait (g, [&] { return release; });
            // Read while the reader is still within the listener: true here would mean that the
            // close had come back too early.
            returnedWhileInside = returned.load();
        };
        platform->setListener (&listener);
        ASSERT_TRUE (platform->openDevice (path));
        {
            std::unique_lock<std::mutex> g (gate);
            // Without this wait the close could come before the reader had entered the call, and
            // there would be nothing to wait for. The message loop is not run meanwhile, since the
            // early call does not need it.
            ASSERT_TRUE (changed.wait_for (g, std::chrono::seconds (30), [&] { return inside; }));
        }

        // Closed here, on the message thread, while another thread lets the reader go a little
        // later: a faulty close returns first. (The verdict does not depend on the pause.)
        std::thread releaser ([&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            {
                const std::lock_guard<std::mutex> g (gate);
                release = true;
            }
            changed.notify_all();
        });
        // Blocks the message thread until the reader has left the listener, so the release has to
        // come from the other thread; doing both here would hang.
        if (stopListening)
            platform->setListener (nullptr);
        else
            platform->closeDevice (path);
        returned = true;
        // Joined before the locals it refers to go out of scope.
        releaser.join();
        EXPECT_FALSE (returnedWhileInside.load()) << "returned while a call to the listener was still running";

        // Can be changed without a lock, because the call above has returned and the reader makes
        // no further calls to the listener.
        listener.duringEarlyCall = nullptr;
        // Does whichever half the loop pass left out. The other half is then a repeat, so closing
        // a closed node and clearing an empty listener must both be accepted.
        platform->closeDevice (path);
        platform->setListener (nullptr);
    }
}
