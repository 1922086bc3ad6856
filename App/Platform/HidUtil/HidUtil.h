/*
    HidUtil: the one place that turns the platform layer's device list and notifications into the
    device link's rules: which device is taken, when it is let go, what its version is, and where
    its last input report is kept. At most one instance is active in the process.
*/
#pragma once

#include "HidPlatform.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class HidHandler;
class HidInputReceiver;
class HidWireTap;

class HidUtil : private HidPlatform::Listener
{
public:
    HidUtil();
    virtual ~HidUtil();

    //==============================================================================
    /** Claims the single instance, stores the handler and device type and takes a snapshot of
        the attached devices. False, with nothing changed, when another instance is active. */
    bool initialize (HidHandler* handler, int deviceType);
    /** Drops the device, the snapshot and the notifications, and gives up the single instance. */
    void finalize();

    /** Takes the first acceptable device of the snapshot (true when one is held afterwards) and
        registers for later arrivals. */
    bool deviceMatching();
    /** The held device's release number as a decimal version (0x0215 gives 215); 0 without one. */
    int deviceVersion();
    /** Copies up to size bytes of the last input report; the report stays readable. */
    unsigned int deviceInput (unsigned char* destination, unsigned int size);
    /** Sends one output report without a report-ID byte; blocks. Called on the worker thread. */
    bool deviceOutput (const unsigned char* data, unsigned int length);
    /** Lets go of the held device; false when none was held. */
    bool deviceRemoval();
    /** Registers for arrival notifications, once. */
    void registerDeviceMatching();
    /** Tests one device and takes it. */
    bool checkID (const HidPlatform::DeviceInfo& device);

    /** True while the matching controller seen last could not be taken because another
        updater holds it; cleared when a controller is taken or that one goes away. Message
        thread only. */
    bool isControllerInUseElsewhere() const { return m_inUseElsewhere.isNotEmpty(); }

    /** The device held now; an empty path when none. Any thread. */
    HidPlatform::DeviceInfo getHeldDevice() const;

    /** The decimal form of a four-digit BCD release number, each digit keeping its place weight. */
    static int versionFromReleaseNumber (long releaseNumber);

    /** Who is handed the held device's input reports on the thread that received them; null
        for nobody. Any thread; returns once a call to the receiver it replaces has ended. */
    void setInputReceiver (HidInputReceiver* receiver);
    /** Hands on at once the reports the receiver took that wait for the message thread in a
        batch; any thread. */
    void handOnBatchedReports();
    /** Message thread: the backend's collectDueReports. */
    void collectDueReports();
    /** The backend's number of the last input report copied in (0 before the first); message
        thread. */
    uint64_t getInputSequence() const { return m_inputSequence; }

    /** Only the controller whose device path or USB location is this is ever taken; empty (the
        default) for the first by location. Process-wide, like the tap; set before the link
        starts. */
    static void setDeviceChoice (const juce::String& pathOrLocation);
    static juce::String getDeviceChoice();
    /** The device is the one chosen (any is, without a choice). */
    static bool isChosen (const HidPlatform::DeviceInfo& device);

    /** The attached devices of the link's device type as the platform lists them now (by
        location), chosen or not; empty without a platform. Message thread. */
    std::vector<HidPlatform::DeviceInfo> getMatchingDevices();
    /** Whether this process may open a device it does not hold (see HidPlatform::probeAccess). */
    HidPlatform::Access probeAccess (const juce::String& path);

    /** The process-wide tap that sees every report; null for none. It sees an input report on
        the thread that received it, at the moment it arrived. */
    static void setWireTap (HidWireTap* tap);

    /** The active instance, null when none. */
    static HidUtil* getInstance() { return m_pinstance; }

    /** Product IDs indexed by device type: 0 matches no device, 1 is the controller. */
    static const int HidDeviceType[2];

    static constexpr unsigned int inputBufferSize = 64;

private:
    //==============================================================================
    void hidDeviceArrived (const HidPlatform::DeviceInfo& device) override;
    void hidDeviceRemoved (const juce::String& path) override;
    void hidInputReport (const juce::String& path, const unsigned char* data, size_t length, uint64_t sequence) override;
    bool hidInputReportReceived (const juce::String& path, const unsigned char* data, size_t length, uint64_t sequence) override;

    bool isHeld (const juce::String& path) const;

    HidHandler* m_handler;
    int m_deviceType;
    // The held device. Written on the message thread; deviceOutput reads the path on the worker
    // thread, so both go under m_deviceLock.
    bool m_hasDevice;
    HidPlatform::DeviceInfo m_device;
    mutable juce::CriticalSection m_deviceLock;
    unsigned char* m_inputBuffer;
    unsigned int m_inputLength;
    uint64_t m_inputSequence;
    bool m_matchingRegistered;
    std::mutex m_receiverLock;            // held while the receiver is called
    HidInputReceiver* m_inputReceiver;    // under m_receiverLock
    juce::String m_inUseElsewhere;   // the path of a controller another updater holds

    std::unique_ptr<HidPlatform> m_platform;
    std::vector<HidPlatform::DeviceInfo> m_deviceList;
    bool m_hasDeviceList;

    static HidUtil* m_pinstance;
    static std::atomic<HidWireTap*> s_wireTap;
    static std::mutex s_choiceLock;
    static juce::String s_deviceChoice;   // under s_choiceLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidUtil)
};
