// The device link's rules, checked on the virtual bus: which device is taken and when, the
// callbacks and states that follow attach and removal, input lengths, versions and output.
#include "HidTestSupport.h"
#include "ScopedPlatformFactory.h"
#include "ScopedWireTap.h"
#include "TestNames.h"

#include "ControllerEmulator.h"
#include "HidCtrl.h"
#include "HidUtil.h"
#include "VirtualHidBus.h"

#include <gtest/gtest.h>

using namespace hidtest;

namespace
{
    // EXPECT rather than ASSERT, because an ASSERT can only stand in a function returning void. A
    // text that does not parse fails the test, which still runs on with whatever was parsed.
    EmulatorOptions options (const char* text)
    {
        EmulatorOptions parsed;
        juce::String error;
        EXPECT_TRUE (EmulatorOptions::parse (text, parsed, error)) << error;
        return parsed;
    }

    // A bus whose controllers another updater holds: none can be opened.
    class HeldElsewhereBus : public VirtualHidBus
    {
    public:
        // The controllers are still listed, since only opening is overridden; together with the
        // lock answer below this gives the link a device it can see but not take.
        bool openDevice (const juce::String&) override { return false; }
        bool isLockedElsewhere (const juce::String&) override { return true; }
    };

    // Tests call addController() first, then start(), because the bus is filled from m_controllers
    // when the factory runs; a controller added later would not be on it. The bus and its models
    // can be reached only after start().
    class HidLinkTest : public ::testing::Test
    {
    protected:
        void addController (const char* text, const char* location)
        {
            m_controllers.push_back ({ options (text), location });
        }

        // The factory has to be in place before the link initialises, as that is how the virtual
        // bus gets in instead of a real backend. The result is that of initialize(), so a test can
        // tell a failed start from a start without a device.
        bool start (int deviceType = 1)
        {
            HidPlatform::setFactory ([this]
            {
                auto created = heldElsewhere ? std::make_unique<HeldElsewhereBus>() : std::make_unique<VirtualHidBus>();
                for (auto& c : m_controllers)
                    created->addController (c.first, c.second);
                // The plain pointer is taken before ownership leaves with the return. It dangles
                // once the link is finalized, so tests must not use bus or model() after that.
                bus = created.get();
                return created;
            });
            ctrl = std::make_unique<HidCtrl>();
            // Set before initialize() so that the handler knows its link before the first callback
            // can come.
            handler.ctrl = ctrl.get();
            return ctrl->initialize (&handler, deviceType);
        }

        void TearDown() override
        {
            // The link goes down first, while the wire tap and the factory are still as the test
            // left them. A test may have finalized the link itself, so finalize() has to bear a
            // second call; ctrl is null when start() was not reached.
            if (ctrl != nullptr)
                ctrl->finalize();
            ctrl.reset();
            HidUtil::setWireTap (nullptr);
            HidPlatform::setFactory (nullptr);
        }

        // The index counts controllers in the order they were added, not by location.
        std::shared_ptr<ControllerModel> model (int index = 0) { return bus->getModel (index); }

        // An input report from the controller, through the bus and the message loop.
        void sendInput (const std::vector<unsigned char>& bytes, int index = 0)
        {
            // Compares with the count before the send, so that it also works for the second and
            // later reports of a test. The controller must be the open one, or the wait runs out;
            // a failed ASSERT here leaves this helper, not the calling test.
            const auto before = handler.count ("input");
            bus->sendInputReport (index, bytes.data(), bytes.size());
            ASSERT_TRUE (pumpUntil ([&] { return handler.count ("input") > before; }));
        }

        bool heldElsewhere = false;   // the bus start() makes: another updater holds its controllers
        RecordingHandler handler;
        std::unique_ptr<HidCtrl> ctrl;
        VirtualHidBus* bus = nullptr;   // owned by the link's HidUtil

    private:
        std::vector<std::pair<EmulatorOptions, juce::String>> m_controllers;
    };

    // Neighbouring bytes differ, so a shifted or truncated copy shows. Values wrap at 256: pattern
    // (4, 0xFE) gives FE, FF, 00, 01.
    std::vector<unsigned char> pattern (size_t length, unsigned char first)
    {
        std::vector<unsigned char> bytes (length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = (unsigned char) (first + i);
        return bytes;
    }
}

//==============================================================================
TEST_F (HidLinkTest, ControllerPresentAtStartIsTakenWithoutMatchingCallback)
{
    addController ("mode=update,version=0215", "1-1");
    ASSERT_TRUE (start());

    // The controller was taken inside initialize(), so state and version are there before any
    // message has been pumped, and the caller learns of it from the state instead of a callback.
    EXPECT_EQ (ctrl->getState(), 1);
    EXPECT_EQ (ctrl->getVersion(), 215);
    EXPECT_EQ (ctrl->getLength(), 0u);

    // The bus also announces the device once listening starts; that arrival must be ignored.
    pumpFor (150);
    EXPECT_TRUE (handler.events.empty());
    EXPECT_EQ (ctrl->getState(), 1);
}

TEST_F (HidLinkTest, ControllerHeldByAnotherUpdaterIsNotTakenAndSaysSoUntilItGoes)
{
    addController ("mode=update", "1-1");
    ASSERT_FALSE (HidCtrl().isControllerInUseElsewhere());       // no platform layer yet
    heldElsewhere = true;
    ASSERT_TRUE (start());
    // A held controller does not fail the start: the link is up, in state 0, and the separate
    // query tells why nothing was taken.
    EXPECT_EQ (ctrl->getState(), 0);
    EXPECT_TRUE (ctrl->isControllerInUseElsewhere());

    // The link did not hold this controller, so its leaving clears the in-use answer without a
    // removal callback.
    model()->detach();
    ASSERT_TRUE (pumpUntil ([&] { return ! ctrl->isControllerInUseElsewhere(); }));
    EXPECT_TRUE (handler.events.empty());
    EXPECT_EQ (ctrl->getState(), 0);
}

TEST_F (HidLinkTest, DeviceTypeZeroNeverMatches)
{
    addController ("mode=update", "1-1");
    ASSERT_TRUE (start (0));
    EXPECT_EQ (ctrl->getState(), 0);
    EXPECT_EQ (ctrl->getVersion(), 0);

    // Leaving and coming back gives the link both an arrival and a removal to react to wrongly.
    // The waits look at the model because the handler is expected to stay silent and offers
    // nothing to wait for.
    model()->detach();
    ASSERT_TRUE (pumpUntil ([&] { return ! model()->isAttached(); }));
    model()->attach();
    ASSERT_TRUE (pumpUntil ([&] { return model()->isAttached(); }));
    pumpFor (150);

    EXPECT_TRUE (handler.events.empty());
    EXPECT_EQ (ctrl->getState(), 0);
    EXPECT_FALSE (ctrl->setData (makeReport ({ 0xF2 }).data(), 64));
}

TEST_F (HidLinkTest, AttachRemoveAndReattachGiveExactlyTheCallbacksAndStates)
{
    // The fault asks for a silent first poll, so the 0xF2 sent below does not bring an input event
    // of its own; the waits further down rely on exact event counts.
    addController ("mode=update,absent,version=0123,fault=poll@1:silent", "1-1");
    ASSERT_TRUE (start());
    EXPECT_EQ (ctrl->getState(), 0);
    EXPECT_EQ (ctrl->getVersion(), 0);

    model()->attach();
    ASSERT_TRUE (pumpUntil ([&] { return handler.events.size() == 1; }));
    sendInput (pattern (64, 0x40));
    ASSERT_TRUE (ctrl->setData (makeReport ({ 0xF2 }).data(), 64));
    // The send moved the state from 1 to 2 without a callback, so the event list still holds two
    // entries.
    EXPECT_EQ (ctrl->getState(), 2);

    model()->detach();
    // Matching and input are the first two events, which leaves the removal as the third; the new
    // match makes four.
    ASSERT_TRUE (pumpUntil ([&] { return handler.events.size() == 3; }));
    model()->attach();
    ASSERT_TRUE (pumpUntil ([&] { return handler.events.size() == 4; }));
    pumpFor (100);   // the answer to the poll was lost with the removal, nothing else may follow

    ASSERT_EQ (handler.names(), (std::vector<std::string> { "matching", "input", "removal", "matching" }));

    // Events keep the state seen at the time of the callback, so this is still 1 although the link
    // has since gone through 2 and 0.
    const auto& matched = handler.events[0];
    EXPECT_EQ (matched.state, 1);
    EXPECT_EQ (matched.version, 123);
    EXPECT_TRUE (matched.data.empty());

    // Removal: state, version, data and length are reset before the worker hears of it.
    const auto& removed = handler.events[2];
    EXPECT_EQ (removed.state, 0);
    EXPECT_EQ (removed.version, 0);
    EXPECT_TRUE (removed.data.empty());
    // The whole buffer is checked, not just the current length. The input had filled the first 64
    // bytes from 0x40 upwards, so a reset that cleared only the length would show here.
    for (unsigned int i = 0; i < HidCtrl::dataSize; ++i)
        ASSERT_EQ (ctrl->getData()[i], 0) << "byte " << i;

    EXPECT_EQ (handler.events[3].state, 1);
    EXPECT_EQ (handler.events[3].version, 123);
    EXPECT_EQ (ctrl->getState(), 1);
}

TEST_F (HidLinkTest, ControllerArrivingAfterTimedDelayIsMatched)
{
    addController ("mode=update,arrive=80", "1-1");
    ASSERT_TRUE (start());
    EXPECT_EQ (ctrl->getState(), 0);
    ASSERT_TRUE (pumpUntil ([&] { return handler.count ("matching") == 1; }));
    EXPECT_EQ (ctrl->getState(), 1);
    // The options name no version, so this is the emulator's default release 0100.
    EXPECT_EQ (ctrl->getVersion(), 100);
}

TEST_F (HidLinkTest, TwoControllersTakeTheLowerLocationAndIgnoreTheOtherEvenAfterItLeaves)
{
    addController ("mode=update,version=0222", "2-1");   // added first, but the higher location
    addController ("mode=update,version=0111", "1-4");
    ASSERT_TRUE (start());

    EXPECT_EQ (ctrl->getState(), 1);
    // 111 identifies the controller at 1-4, which was added second and therefore has index 1
    // below.
    EXPECT_EQ (ctrl->getVersion(), 111);

    // The other one is not open: its reports do not reach the link.
    const auto stray = pattern (64, 1);
    // Sent through the bus directly: sendInput() would wait for an event that must not come.
    bus->sendInputReport (0, stray.data(), stray.size());
    pumpFor (100);
    EXPECT_TRUE (handler.events.empty());

    model (1)->detach();
    ASSERT_TRUE (pumpUntil ([&] { return handler.count ("removal") == 1; }));
    // Time for a wrong switch to the controller still attached at 2-1; the link has to stay empty
    // instead.
    pumpFor (150);
    EXPECT_EQ (handler.names(), (std::vector<std::string> { "removal" }));
    EXPECT_EQ (ctrl->getState(), 0);

    // Only a fresh attach of the remaining controller makes it the held one.
    model (0)->detach();
    model (0)->attach();
    ASSERT_TRUE (pumpUntil ([&] { return handler.count ("matching") == 1; }));
    EXPECT_EQ (ctrl->getVersion(), 222);
}

//==============================================================================
TEST_F (HidLinkTest, InputLengthsAreCutTo64AndShortReportsKeepTheBytesBehindThem)
{
    addController ("mode=update,fault=poll@1:silent", "1-1");
    ASSERT_TRUE (start());
    // Puts the link in state 2 first, so that the check after the input can tell an untouched
    // state from one set back to 1.
    ASSERT_TRUE (ctrl->setData (makeReport ({ 0xF2 }).data(), 64));

    // 80 bytes from 0x10 to 0x5F go in; the link keeps those up to 0x4F.
    sendInput (pattern (80, 0x10));
    EXPECT_EQ (ctrl->getState(), 2) << "input leaves the state as it was";
    EXPECT_EQ (ctrl->getLength(), 64u);
    EXPECT_EQ (handler.events.back().data, pattern (64, 0x10));

    // Ten bytes, A0 to A9, replace the first ten. Byte 10 must still be 0x1A from the longer
    // report, so a reader has to go by getLength() to know what is new.
    sendInput (pattern (10, 0xA0));
    EXPECT_EQ (ctrl->getLength(), 10u);
    const auto* data = ctrl->getData();
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ (data[i], (unsigned char) (0xA0 + i));
    for (size_t i = 10; i < 64; ++i)
        ASSERT_EQ (data[i], (unsigned char) (0x10 + i)) << "byte " << i << " lost its earlier content";
    // Bytes 64 to 79 of the long report were 0x50 to 0x5F; zeros here show that they were dropped,
    // not stored behind the length.
    for (size_t i = 64; i < HidCtrl::dataSize; ++i)
        ASSERT_EQ (data[i], 0) << "byte " << i;
}

TEST_F (HidLinkTest, DeviceInputFillsOnlyTheDestinationGiven)
{
    addController ("mode=update", "1-1");
    ASSERT_TRUE (start());
    sendInput (pattern (64, 0x30));

    // Four bytes longer than the size passed and filled with 0xEE, so a copy that ignored the size
    // would put 0x40 into byte 16.
    unsigned char small[20];
    std::memset (small, 0xEE, sizeof (small));
    EXPECT_EQ (ctrl->deviceInput (small, 16), 16u);
    EXPECT_EQ (std::vector<unsigned char> (small, small + 16), pattern (16, 0x30));
    EXPECT_EQ (small[16], 0xEE);

    // Reading does not consume the report.
    unsigned char again[64] = {};
    EXPECT_EQ (ctrl->deviceInput (again, 64), 64u);
    EXPECT_EQ (again[63], 0x30 + 63);

    // A null destination or a size of zero copies nothing and gives 0, even with a report waiting.
    EXPECT_EQ (ctrl->deviceInput (nullptr, 16), 0u);
    EXPECT_EQ (ctrl->deviceInput (small, 0), 0u);
}

TEST_F (HidLinkTest, WireTapSeesReportsBeforeTheCut)
{
    addController ("mode=update", "1-1");
    ASSERT_TRUE (start());
    // Declared before the scoped tap, so it is destroyed after the tap has been taken off.
    CountingTap tap;
    testkit::ScopedWireTap tapOn (&tap);

    // The tap is told 80 bytes, where the link would report 64.
    sendInput (pattern (80, 0));
    EXPECT_EQ (tap.received.load(), 1);
    EXPECT_EQ (tap.lastReceivedLength.load(), 80);

    // The counters are read straight after the call with no pumping between, so the tap must have
    // been called before setData() returns.
    EXPECT_TRUE (ctrl->setData (makeReport ({ 0xF2 }).data(), 64));
    EXPECT_EQ (tap.sent.load(), 1);
    EXPECT_EQ (tap.sentOk.load(), 1);
    EXPECT_EQ (tap.lastSentCode.load(), 0xF2);
}

//==============================================================================
TEST_F (HidLinkTest, SetDataWithoutDeviceIsRefusedAndSendsNothing)
{
    addController ("mode=update,absent", "1-1");
    ASSERT_TRUE (start());

    EXPECT_FALSE (ctrl->setData (makeReport ({ 0xF4 }).data(), 64));
    EXPECT_EQ (ctrl->getState(), 0);
    // Checked on both sides: the bus took no write and the controller counted no mode request.
    EXPECT_EQ (bus->getWriteCount(), 0);
    EXPECT_EQ (model()->getRequestCounts().mode, 0);
}

TEST_F (HidLinkTest, FailedSendWhileMatchedLeavesStateTwo)
{
    addController ("mode=update", "1-1");
    ASSERT_TRUE (start());

    // The controller is gone but the removal has not reached the message thread yet.
    model()->detach();
    // Waited for without running the message loop, for up to 20 s on a loaded machine.
    for (int i = 0; i < 10000 && model()->isAttached(); ++i)
        juce::Thread::sleep (2);
    // Pumping here would deliver the removal and set the state to 0 before the send, and the case
    // under test would be gone.
    ASSERT_FALSE (model()->isAttached());

    EXPECT_FALSE (ctrl->setData (makeReport ({ 0xF2 }).data(), 64));
    // While matched, the state moves on to 2 even though the send failed; without a device it
    // stays 0. The caller has to go by the return value.
    EXPECT_EQ (ctrl->getState(), 2);

    ASSERT_TRUE (pumpUntil ([&] { return handler.count ("removal") == 1; }));
    EXPECT_EQ (ctrl->getState(), 0);
}

TEST_F (HidLinkTest, DeviceOutputRefusesNullDataAndZeroLength)
{
    addController ("mode=update", "1-1");
    ASSERT_TRUE (start());

    const auto report = makeReport ({ 0xF2 });
    EXPECT_FALSE (ctrl->deviceOutput (nullptr, 64));
    EXPECT_FALSE (ctrl->deviceOutput (report.data(), 0));
    // Both refusals come before the bus is reached; the valid call below then makes the count
    // exactly 1.
    EXPECT_EQ (bus->getWriteCount(), 0);
    EXPECT_TRUE (ctrl->deviceOutput (report.data(), 64));
    EXPECT_EQ (bus->getWriteCount(), 1);
}

TEST_F (HidLinkTest, SecondLinkIsRefusedAndLeavesTheFirstWorking)
{
    addController ("mode=update,absent", "1-1");
    ASSERT_TRUE (start());

    RecordingHandler other;
    HidCtrl second;
    EXPECT_FALSE (second.initialize (&other, 1));
    // The refused link must leave the shared HidUtil alone, as the first link still works through
    // it.
    EXPECT_EQ (HidUtil::getInstance() != nullptr, true);

    model()->attach();
    ASSERT_TRUE (pumpUntil ([&] { return handler.count ("matching") == 1; }));
    EXPECT_TRUE (other.events.empty());
    EXPECT_EQ (ctrl->getState(), 1);
}

TEST_F (HidLinkTest, FinalizeStopsEveryNotification)
{
    addController ("mode=normal", "1-1");   // sends a status report every 100 ms
    ASSERT_TRUE (start());
    ASSERT_TRUE (pumpUntil ([&] { return handler.count ("input") >= 1; }));
    EXPECT_EQ (handler.events.back().data.size(), 64u);
    EXPECT_EQ (handler.events.back().data[0], ControllerModel::statusReportId);

    ctrl->finalize();
    const auto seen = handler.events.size();
    // Longer than two of the 100 ms report periods, so a notification that survived finalize()
    // would be seen.
    pumpFor (250);
    EXPECT_EQ (handler.events.size(), seen);
    EXPECT_EQ (HidUtil::getInstance(), nullptr);
}

//==============================================================================
struct VersionCase
{
    const char* option;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VersionCase; otherwise a failure prints the struct's raw bytes.
void PrintTo (const VersionCase& c, std::ostream* os) { *os << "version=" << c.option << " reads " << c.expected; }

class HidVersionTest : public HidLinkTest, public ::testing::WithParamInterface<VersionCase> {};

// Each hex digit counts by its decimal place and is not rejected above 9: 012A reads 100 + 20 + 10
// = 130, and FFFF reads 15 * 1111 = 16665.
TEST_P (HidVersionTest, ReleaseNumberDigitsKeepTheirPlaceWeight)
{
    // The joined string is a temporary that lives to the end of this statement, long enough
    // because addController() parses the text at once.
    addController ((juce::String ("mode=update,version=") + GetParam().option).toRawUTF8(), "1-1");
    ASSERT_TRUE (start());
    EXPECT_EQ (ctrl->getVersion(), GetParam().expected);
    EXPECT_EQ (ctrl->deviceVersion(), GetParam().expected);
}

// The last argument makes the test names from the option text; they must be unique within the
// suite.
INSTANTIATE_TEST_SUITE_P (Bcd, HidVersionTest, ::testing::Values (
    VersionCase { "0215", 215 },
    VersionCase { "1234", 1234 },
    VersionCase { "012A", 130 },
    VersionCase { "FFFF", 16665 },
    VersionCase { "0", 0 }),
    [] (const auto& info) { return testkit::testName (std::string ("version_") + info.param.option); });

TEST (HidLinkWithoutPlatform, ComesUpWithNoDeviceWhenTheBackendCannotStart)
{
    // The factory runs but gives a null platform, which the link must treat as having no device,
    // not as a failed start.
    testkit::ScopedPlatformFactory noBackend ([] { return std::unique_ptr<HidPlatform>(); });
    RecordingHandler handler;
    {
        HidCtrl ctrl;
        ASSERT_TRUE (ctrl.initialize (&handler, 1));
        EXPECT_EQ (ctrl.getState(), 0);
        EXPECT_FALSE (ctrl.setData (makeReport ({ 0xF2 }).data(), 64));
        EXPECT_FALSE (ctrl.deviceOutput (makeReport ({ 0xF2 }).data(), 64));
        pumpFor (20);
        ctrl.finalize();
    }
    EXPECT_TRUE (handler.events.empty());
    EXPECT_EQ (HidUtil::getInstance(), nullptr);
}

TEST (HidUtilVersion, NoDeviceGivesZero)
{
    // A bare HidUtil with no link started: queries answer 0 and actions answer false.
    HidUtil util;
    EXPECT_EQ (util.deviceVersion(), 0);
    unsigned char buffer[8];
    EXPECT_EQ (util.deviceInput (buffer, 8), 0u);
    EXPECT_FALSE (util.deviceOutput (buffer, 8));
    EXPECT_FALSE (util.deviceRemoval());
}
