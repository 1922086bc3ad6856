/*
    The real HID backend on Windows: hidapi's Windows backend for the device list, input and
    output (HidapiBackend), each device held through a machine-wide named mutex, located by the
    location path of the USB port it hangs on, and device-interface notifications
    (WM_DEVICECHANGE for the HID interface class) on a message-only window of the message
    thread for arrival and removal.
*/
#pragma once

#include "HidapiBackend.h"

#include <memory>

class DeviceNotificationWindow;

class HidPlatformHidapi : public HidapiBackend
{
public:
    /** The backend, or null (with a message on stderr) when hidapi cannot start. */
    static std::unique_ptr<HidPlatform> create();
    ~HidPlatformHidapi() override;

private:
    HidPlatformHidapi();

    void locate (std::vector<DeviceInfo>& devices) override;
    /** The device's named mutex, taken by the message thread and released there. */
    std::function<void()> claim (const juce::String& path) override;
    void explainOpenFailure (const juce::String& path) override;
    /** From the device's HID capabilities (HidP_GetCaps). */
    size_t outputReportLength (const juce::String& path) override;
    /** The notification window, when it can be had; a notification says only that some HID
        interface came or went, so the list is read again and compared, which also folds
        bursts of notifications into one change. */
    bool startWatching() override;
    void stopWatching() override;

    std::unique_ptr<DeviceNotificationWindow> m_notifications;   // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidPlatformHidapi)
};
