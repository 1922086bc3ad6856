/*
    The real HID backend on Linux: hidapi over hidraw for the device list, input and output, and
    a libudev monitor on the hidraw subsystem, watched by the toolkit's message loop, for arrival
    and removal. Devices are ordered by their sysfs path.
*/
#pragma once

#include "HidPlatform.h"

#include <functional>
#include <memory>
#include <vector>

struct hid_device_;

class HidPlatformHidapi : public HidPlatform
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

    /** The backend, or null (with a message on stderr) when hidapi cannot start. */
    static std::unique_ptr<HidPlatform> create();
    /** The backend making these calls on its devices; the device list is still hidapi's. */
    static std::unique_ptr<HidPlatform> create (DeviceCalls calls);
    ~HidPlatformHidapi() override;

    std::vector<DeviceInfo> getDevices() override;
    void setListener (Listener* listener) override;
    bool openDevice (const juce::String& path) override;
    void closeDevice (const juce::String& path) override;
    bool writeReport (const juce::String& path, const unsigned char* data, size_t length) override;
    bool isLockedElsewhere (const juce::String& path) override;

    //==============================================================================
    /** hidapi takes an output report with its report-ID byte in front, 0 for a device without
        numbered reports: 65 bytes for a 64-byte report. */
    static std::vector<unsigned char> frameOutputReport (const unsigned char* data, size_t length);

    /** What one udev event on the hidraw subsystem means for the device list. */
    struct UdevEvent
    {
        enum class Kind { ignore, added, removed };
        Kind kind = Kind::ignore;
        juce::String path;   // the device node, as hidapi names the device
    };
    static UdevEvent parseUdevEvent (const char* action, const char* subsystem, const char* devnode);

    /** "hidraw3" for "/dev/hidraw3"; empty for anything that is not a hidraw node. */
    static juce::String hidrawName (const juce::String& devnode);

    /** What changed between two device lists, compared by path: removals first, so that a
        device that came back under the same path is seen to go before it arrives again. */
    struct ListChange
    {
        std::vector<juce::String> removed;
        std::vector<DeviceInfo> added;
    };
    static ListChange compareDeviceLists (const std::vector<DeviceInfo>& before, const std::vector<DeviceInfo>& now);

    /** How often the list is compared when no udev monitor can be had. */
    static constexpr int pollIntervalMs = 1000;

private:
    explicit HidPlatformHidapi (DeviceCalls calls);

    /** The node's exclusive advisory lock, as a descriptor to close when done; -1 when it cannot
        be had (another program holds it: recorded for isLockedElsewhere). */
    int takeNodeLock (const juce::String& path);
    void announceKnownDevices (uint64_t listenerGeneration);
    void stopWatching();
    bool startUdevMonitor();
    void receiveUdevEvent();
    void startPolling();
    void pollDeviceList();

    struct Core;
    std::shared_ptr<Core> m_core;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidPlatformHidapi)
};
