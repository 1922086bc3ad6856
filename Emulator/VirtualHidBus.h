/*
    A HidPlatform with emulated controllers in place of the real HID devices: normally one, at a
    fixed path and location; tests may add a second to check which one is taken. What the
    controller sends travels the same road as real input: shown to the listener on the clock's
    thread, then queued for the message thread (HidReportQueue, as the hidapi backend does).
*/
#pragma once

#include "HidPlatform.h"
#include "ControllerModel.h"

#include <memory>
#include <mutex>

class VirtualHidBus : public HidPlatform
{
public:
    /** An empty bus. */
    VirtualHidBus();
    /** A bus with the options' controllers: one at defaultLocation, or (controllers=N) N at
        1-1 … 1-N, each dumping to a folder of its location's name inside the dump folder. */
    explicit VirtualHidBus (const EmulatorOptions& options);
    ~VirtualHidBus() override;

    /** Adds a controller at a location (the device list is sorted by it) and starts its clock. */
    std::shared_ptr<ControllerModel> addController (const EmulatorOptions& options, const juce::String& location);

    /** The controller at index (in the order added), or null. */
    std::shared_ptr<ControllerModel> getModel (int index) const;
    /** The path by which the controller at index appears in the device list. */
    juce::String getPath (int index) const;

    /** Sends an input report of any length from the controller at index, as a misbehaving device
        might, along the same road as the controller's own reports. */
    void sendInputReport (int index, const unsigned char* data, size_t length);

    /** Output reports written to the controllers, successful or not. */
    int getWriteCount() const;

    static constexpr const char* defaultLocation = "1-1";

    //==============================================================================
    std::vector<DeviceInfo> getDevices() override;
    void setListener (Listener* listener) override;
    bool openDevice (const juce::String& path) override;
    void closeDevice (const juce::String& path) override;
    bool writeReport (const juce::String& path, const unsigned char* data, size_t length) override;
    void handOnBatchedReports() override;
    void collectDueReports() override;

private:
    struct Core;
    struct Slot;

    std::shared_ptr<Core> m_core;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualHidBus)
};
