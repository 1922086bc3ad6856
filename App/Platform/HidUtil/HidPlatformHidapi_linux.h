/*
    The real HID backend on Linux: hidapi over hidraw for the device list, input and output
    (HidapiBackend), each device held through its node's advisory lock, located by its sysfs
    path, and a libudev monitor on the hidraw subsystem, watched by the toolkit's message loop,
    for arrival and removal.
*/
#pragma once

#include "HidapiBackend.h"

#include <memory>

struct udev;
struct udev_monitor;

class HidPlatformHidapi : public HidapiBackend
{
public:
    /** The backend, or null (with a message on stderr) when hidapi cannot start. */
    static std::unique_ptr<HidPlatform> create();
    /** The backend making these calls on its devices; the device list is still hidapi's. */
    static std::unique_ptr<HidPlatform> create (DeviceCalls calls);
    ~HidPlatformHidapi() override;

    //==============================================================================
    /** What one udev event on the hidraw subsystem means for the device list. */
    struct UdevEvent
    {
        enum class Kind { ignore, added, removed };
        Kind kind = Kind::ignore;
        juce::String path;   // the device node, as hidapi names the device
    };
    static UdevEvent parseUdevEvent (const char* action, const char* subsystem, const char* devnode);

    /** May this process open the node for reading and writing, and take its advisory lock? */
    static Access accessOfNode (const juce::String& path);
    Access probeAccess (const juce::String& path) override { return accessOfNode (path); }

    /** "hidraw3" for "/dev/hidraw3"; empty for anything that is not a hidraw node. */
    static juce::String hidrawName (const juce::String& devnode);

private:
    explicit HidPlatformHidapi (DeviceCalls calls);

    void locate (std::vector<DeviceInfo>& devices) override;
    /** The node's exclusive advisory lock, released by closing its descriptor. */
    std::function<void()> claim (const juce::String& path) override;
    void explainOpenFailure (const juce::String& path) override;
    /** The udev monitor, when one can be had. */
    bool startWatching() override;
    void stopWatching() override;
    void receiveUdevEvent();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;   // message thread only
    int m_monitorFd = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidPlatformHidapi)
};
