/*
    The real HID backend on Linux: hidapi over hidraw for the device list, input and output, and
    a libudev monitor on the hidraw subsystem, watched by the toolkit's message loop, for arrival
    and removal. Devices are ordered by their sysfs path.
*/
#pragma once

#include "HidPlatform.h"

#include <memory>
#include <vector>

class HidPlatformHidapi : public HidPlatform
{
public:
    /** The backend, or null (with a message on stderr) when hidapi cannot start. */
    static std::unique_ptr<HidPlatform> create();
    ~HidPlatformHidapi() override;

    std::vector<DeviceInfo> getDevices() override;
    void setListener (Listener* listener) override;
    bool openDevice (const juce::String& path) override;
    void closeDevice (const juce::String& path) override;
    bool writeReport (const juce::String& path, const unsigned char* data, size_t length) override;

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
    HidPlatformHidapi();

    struct Core;
    std::shared_ptr<Core> m_core;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidPlatformHidapi)
};
