/*
    What the hidapi backend does the same on every system: the device list from hid_enumerate,
    each opened device read by a thread of its own and written, one report at a time, with the
    report-ID byte in front, the listener's generations and the reports' numbering, and the
    list compared now and then where the system gives no notifications. A system's backend
    (HidPlatformHidapi, in its own file) derives from it and supplies the rest: where a device
    is, how a device is held against other updaters, why an open failed, and how arrivals and
    removals are watched.
*/
#pragma once

#include "HidPlatform.h"

#include <functional>
#include <memory>
#include <vector>

struct hid_device_;

class HidapiBackend : public HidPlatform
{
public:
    /** The hidapi calls the backend makes on one device: hidapi's own, unless a test plays a
        device (one whose reads fail, for instance). */
    struct DeviceCalls
    {
        std::function<hid_device_* (const char* path)> open;
        std::function<int (hid_device_*, unsigned char* buffer, size_t size, int timeoutMs)> readTimeout;
        std::function<int (hid_device_*, const unsigned char* data, size_t length)> write;
        std::function<void (hid_device_*)> close;
        /** The handle's last error in words; empty when there is none. */
        std::function<juce::String (hid_device_*)> describeError;
    };
    static DeviceCalls hidapiCalls();

    ~HidapiBackend() override;

    std::vector<DeviceInfo> getDevices() override;
    void setListener (Listener* listener) override;
    bool openDevice (const juce::String& path) override;
    void closeDevice (const juce::String& path) override;
    bool writeReport (const juce::String& path, const unsigned char* data, size_t length) override;
    bool isLockedElsewhere (const juce::String& path) override;
    void handOnBatchedReports() override;
    void collectDueReports() override;

    //==============================================================================
    /** hidapi takes an output report with its report-ID byte in front, 0 for a device without
        numbered reports: 65 bytes for a 64-byte report. */
    static std::vector<unsigned char> frameOutputReport (const unsigned char* data, size_t length);

    /** Whether a write that reports written bytes sent the whole framed report: exactly the
        framed bytes, or the device's own output report length (report ID included) where the
        system pads a shorter buffer to it, as Windows does. 0 for an unknown length. */
    static bool writeIsWhole (int written, size_t framedLength, size_t deviceReportLength);

    /** How the system orders and matches device paths: exactly on Linux; without regard to
        case on Windows, where a notification may spell a path differently from the
        enumeration. Each system's file defines it. */
    static int comparePaths (const juce::String& a, const juce::String& b);

    /** What changed between two device lists, compared by path: removals first, so that a
        device that came back under the same path is seen to go before it arrives again. */
    struct ListChange
    {
        std::vector<juce::String> removed;
        std::vector<DeviceInfo> added;
    };
    static ListChange compareDeviceLists (const std::vector<DeviceInfo>& before, const std::vector<DeviceInfo>& now);

    /** The device list in the order the platform layer promises: by location, then by path for
        devices that share one (the interfaces of one composite device), each path once. */
    static void sortAndDeduplicate (std::vector<DeviceInfo>& devices);

    /** How often the list is compared when the system gives no notifications. */
    static constexpr int pollIntervalMs = 1000;

protected:
    /** Starts hidapi; false (with a message on stderr) when it cannot start. */
    static bool startHidapi();
    explicit HidapiBackend (DeviceCalls calls);

    /** Stops listening and closes every device; a system's backend calls it first in its
        destructor, while what its watching uses still exists. */
    void stopAndCloseAll();

    /** Message thread only: the devices the listener was last told of. */
    std::vector<DeviceInfo>& knownDevices();
    Listener* currentListener();

    /** Reads the list again and tells the listener what changed since the last look. */
    void compareWithKnown();

    /** Message thread: delivers every input report received so far; called before the listener
        is told of removals (of removedPaths, whose input stops here) or arrivals, which must
        come after them. */
    void deliverQueuedReports (const std::vector<juce::String>& removedPaths);

    /** Records that another program holds the device at path, and traces how that showed. */
    void markLockedElsewhere (const juce::String& path, const juce::String& how);

    //==============================================================================
    // Each system's own.

    /** Sets each device's location (found with the path in it): something that follows the
        USB topology, so that the order of the ports is stable. */
    virtual void locate (std::vector<DeviceInfo>& devices) = 0;

    /** Holds the device at path for this program until the returned release is called; empty
        when it cannot be held (another program holds it: markLockedElsewhere; or something
        failed, said on stderr). Called on the message thread, released there too. */
    virtual std::function<void()> claim (const juce::String& path) = 0;

    /** The device's output report length in bytes with the report ID, as the system states
        it; 0 where it is not known (then a write must send exactly the framed report). */
    virtual size_t outputReportLength (const juce::String& path);

    /** Says on stderr why hidapi could not open the device at path, just after it failed. */
    virtual void explainOpenFailure (const juce::String& path) = 0;

    /** Starts watching for arrivals and removals; false when the system gives none, and the
        list is then compared every pollIntervalMs. */
    virtual bool startWatching() = 0;
    virtual void stopWatching() = 0;

private:
    void announceKnownDevices (uint64_t listenerGeneration);

    struct Core;
    std::shared_ptr<Core> m_core;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidapiBackend)
};
