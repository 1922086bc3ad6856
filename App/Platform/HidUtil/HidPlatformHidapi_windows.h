/*
    The real HID backend on Windows: hidapi's Windows backend for the device list, input and
    output, and device-interface notifications (WM_DEVICECHANGE for the HID interface class) on
    a message-only window of the message thread for arrival and removal. Devices are ordered by
    the location path of the USB port they hang on.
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
    bool isLockedElsewhere (const juce::String& path) override;

    //==============================================================================
    /** hidapi takes an output report with its report-ID byte in front, 0 for a device without
        numbered reports: 65 bytes for a 64-byte report. */
    static std::vector<unsigned char> frameOutputReport (const unsigned char* data, size_t length);

    /** What changed between two device lists. Windows device paths are not case-sensitive and
        a notification may spell a path differently from the enumeration, so paths compare
        without regard to case. Removals come first, so that a device that came back under the
        same path is seen to go before it arrives again. */
    struct ListChange
    {
        std::vector<juce::String> removed;
        std::vector<DeviceInfo> added;
    };
    static ListChange compareDeviceLists (const std::vector<DeviceInfo>& before, const std::vector<DeviceInfo>& now);

    /** The device list in the order the platform layer promises: by location, then by path for
        devices that share one (the interfaces of one composite device), duplicates left out. */
    static void sortAndDeduplicate (std::vector<DeviceInfo>& devices);

private:
    HidPlatformHidapi();

    struct Core;
    std::shared_ptr<Core> m_core;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidPlatformHidapi)
};
