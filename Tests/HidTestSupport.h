/*
    Shared helpers of the device-link tests: a handler that records the callbacks it receives,
    and a host that talks to an emulated controller from its own thread the way the update
    worker does. The message loop is pumped with the test kit's pump.
*/
#pragma once

#include "HidCtrl.h"
#include "HidHandler.h"
#include "HidPlatform.h"
#include "HidWireTap.h"
#include "MessagePump.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hidtest
{
    using testkit::pumpFor;
    using testkit::pumpUntil;

    /** A device as a backend lists it, of the test vendor, for the list rules' cases. */
    HidPlatform::DeviceInfo listedDevice (const char* path, const char* location, long productId = 1);

    /** Records every callback with the link's state as it was inside the callback. */
    class RecordingHandler : public HidHandler
    {
    public:
        struct Event
        {
            std::string name;   // "removal", "matching", "input"
            int state = 0;
            int version = 0;
            std::vector<unsigned char> data;   // getData()/getLength() inside the callback
        };

        HidCtrl* ctrl = nullptr;
        std::vector<Event> events;

        void removalCallBack() override  { record ("removal"); }
        void matchingCallBack() override { record ("matching"); }
        void inputCallBack() override    { record ("input"); }

        std::vector<std::string> names() const;
        int count (const std::string& name) const;

    private:
        void record (const std::string& name);
    };

    /** Counts what passes the wire tap; safe from both threads. */
    class CountingTap : public HidWireTap
    {
    public:
        void reportSent (const unsigned char* data, size_t length, bool ok) override;
        void reportReceived (const unsigned char* data, size_t length) override;

        std::atomic<int> sent { 0 }, sentOk { 0 }, received { 0 };
        std::atomic<int> lastSentCode { -1 }, lastReceivedLength { -1 };
    };

    using Report = std::array<unsigned char, 64>;
    Report makeReport (std::initializer_list<int> leadingBytes);

    /** The worker's side of the protocol in miniature: a HidCtrl on the message thread whose
        input is copied into a buffer and signalled, and requests sent from a thread of its own. */
    class Host : public HidHandler
    {
    public:
        struct Answer
        {
            int code = -1;    // -1: none within the limit
            int value = 0;
        };

        Host();
        ~Host();

        /** Creates the link with the current platform factory; on the message thread. */
        bool initialize (int deviceType = 1);

        /** Sends one request from the calling (worker) thread and waits for the next answer that
            is not an unsolicited status report. */
        Answer request (const Report& report, int timeoutMs = 2000);
        /** Waits for a further answer without sending anything. */
        Answer next (int timeoutMs = 2000);
        /** Sends without waiting; the result of setData. */
        bool send (const Report& report);

        /** Runs script on a worker thread while the calling (message) thread pumps the loop;
            false if the script did not finish within timeoutMs. */
        bool run (const std::function<void (Host&)>& script, int timeoutMs = 20000);

        HidCtrl link;
        int statusReports() const { return m_statusReports.load(); }
        int removals() const { return m_removals.load(); }
        int matches() const { return m_matches.load(); }
        /** What the link said at the moment the latest removal was delivered, before anything
            else could run: its state, and whether a send was refused. A controller that comes
            back within a moment (a replug) may already be back by the time a test looks. */
        int stateAtRemoval() const { return m_stateAtRemoval.load(); }
        bool sendRefusedAtRemoval() const { return m_sendRefusedAtRemoval.load(); }

        void removalCallBack() override;
        void matchingCallBack() override;
        void inputCallBack() override;

    private:
        std::mutex m_lock;
        std::vector<Answer> m_answers;
        juce::WaitableEvent m_event;
        std::atomic<int> m_statusReports { 0 }, m_removals { 0 }, m_matches { 0 };
        std::atomic<int> m_stateAtRemoval { -1 };
        std::atomic<bool> m_sendRefusedAtRemoval { false };
    };
}
