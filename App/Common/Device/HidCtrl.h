/*
    HidCtrl: the device-control object the update worker owns. It keeps the link state, the held
    device's version and a copy of its last input report, and passes each device event on to the
    worker's handler.
*/
#pragma once

#include "HidHandler.h"
#include "HidPlatform.h"
#include "HidInputReceiver.h"

#include <juce_core/juce_core.h>

#include <atomic>

class HidUtil;

class HidCtrl : public HidHandler
{
public:
    HidCtrl();
    virtual ~HidCtrl();

    //==============================================================================
    /** Creates the platform layer, registers for events and looks for the device once. A device
        found here raises no matchingCallBack: read getState and getVersion afterwards. False only
        when another device link is already active in the process. */
    bool initialize (HidHandler* handler, int deviceType);
    /** Stops all notifications and deletes the platform layer. */
    void finalize();

    /** Sends one output report if a device is matched; the state becomes 2 whatever the outcome.
        Called on the update worker's thread; blocks until the report is sent or fails. */
    bool setData (const unsigned char* data, unsigned int length);

    /** 0 no device, 1 device matched, 2 matched and setData called since. */
    int getState() const { return m_state.load(); }
    /** The device's version in decimal form (215 for release 0x0215), 0 without a device. */
    int getVersion() const { return m_version; }
    /** The last input report; getLength bytes are valid. Message thread only. */
    unsigned char* getData() { return m_data; }
    unsigned int getLength() const { return m_length; }
    /** The backend's number of the report in getData (0 before the first); message thread. */
    uint64_t getSequence() const { return m_sequence; }

    /** Who is handed each input report of the held device on the thread that received it,
        before it reaches inputCallBack; null for nobody. Returns once a call to the receiver it
        replaces has ended. */
    void setInputReceiver (HidInputReceiver* receiver);
    /** The reports the receiver took reach inputCallBack in batches (at most one every 20 ms);
        this hands the batch on at once. Any thread. */
    void handOnBatchedReports();
    /** Message thread, from a loop that wakes there steadily anyway: takes a batch that is due
        within this wake-up (HidPlatform::collectDueReports). */
    void collectDueReports();

    /** True while the matching controller seen last could not be taken because another updater
        holds it; false without a platform layer. Message thread only. */
    bool isControllerInUseElsewhere() const;
    /** The controller held now (path and USB location); an empty path when none. */
    HidPlatform::DeviceInfo getHeldDevice() const;

    bool deviceMatching();
    int deviceVersion();
    /** Zeroes size bytes of the destination, then copies the last input report into it. */
    unsigned int deviceInput (unsigned char* destination, unsigned int size);
    bool deviceOutput (const unsigned char* data, unsigned int length);

    //==============================================================================
    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;

    static constexpr unsigned int dataSize = 256;

private:
    HidHandler* m_handler;
    HidUtil* m_hidUtil;
    // Written by setData on the worker thread and by the notifications on the message thread.
    std::atomic<int> m_state;
    int m_version;
    unsigned char m_data[dataSize];
    unsigned int m_length;
    uint64_t m_sequence;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidCtrl)
};
