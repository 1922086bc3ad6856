/*
    The platform layer below HidUtil: everything HidUtil needs of the operating system's HID
    access, and nothing more. The hidapi/udev backend and the controller emulator's virtual bus
    both implement it; HidUtil never knows which one runs.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class HidPlatform
{
public:
    struct DeviceInfo
    {
        juce::String path;        // identity of the device for open/close/write
        long vendorId = 0;
        long productId = 0;
        long versionNumber = 0;   // the USB release number (bcdDevice)
        juce::String location;    // the list is sorted by this, ascending
    };

    /** Every call but hidInputReportReceived arrives on the message thread. Nothing is
        delivered for a device after its closeDevice, and nothing at all after setListener
        (nullptr), even if it was queued. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** A device appeared; also called once for each device present when listening starts. */
        virtual void hidDeviceArrived (const DeviceInfo& device) = 0;
        /** A device went away. */
        virtual void hidDeviceRemoved (const juce::String& path) = 0;
        /** An input report from an opened device, at most 64 bytes (a longer one is cut here;
            hidInputReportReceived saw it whole). sequence is the number hidInputReportReceived
            had for the same report. Reports come in the order received, each once; a removal or
            an arrival comes after every report received before it. */
        virtual void hidInputReport (const juce::String& path, const unsigned char* data, size_t length,
                                     uint64_t sequence) = 0;
        /** The same report earlier: on the thread that received it, at the moment it arrived and
            before it is queued for hidInputReport. The backend numbers the reports it receives
            from 1 upwards, in the order of these calls, which it makes one at a time. Must return
            quickly and never wait for the message thread. closeDevice and setListener (nullptr)
            wait for a call still running. True when the report was taken here for the update
            worker: its hidInputReport may then wait for a batch (see handOnBatchedReports). */
        virtual bool hidInputReportReceived (const juce::String& path, const unsigned char* data, size_t length,
                                             uint64_t sequence)
        {
            juce::ignoreUnused (path, data, length, sequence);
            return false;
        }
    };

    virtual ~HidPlatform() = default;

    /** A snapshot of the attached HID devices, sorted by ascending location. */
    virtual std::vector<DeviceInfo> getDevices() = 0;

    /** Starts (or, with nullptr, stops) arrival and removal notifications. Called on the
        message thread; the arrivals for the devices already present are delivered later, from
        the message loop, like every other notification. Stopping returns once no
        hidInputReportReceived is running. */
    virtual void setListener (Listener* listener) = 0;

    /** Starts input reports from one device; false when it cannot be opened (the backend then
        says why on stderr) or another program holds it (see isLockedElsewhere). Called on the
        message thread. */
    virtual bool openDevice (const juce::String& path) = 0;
    /** True when the last openDevice of this path failed because another program (another
        updater) holds the device for itself; the device is then not used. */
    virtual bool isLockedElsewhere (const juce::String& path) { juce::ignoreUnused (path); return false; }
    /** Whether this process may open a device it does not hold: the system lets this user open
        it, and no other program holds it for itself. Asks without taking the device. */
    enum class Access { ok, permissionDenied, inUse };
    virtual Access probeAccess (const juce::String& path) { juce::ignoreUnused (path); return Access::ok; }
    static const char* accessName (Access access);

    /** Stops its input reports; returns once no hidInputReportReceived for it is running. */
    virtual void closeDevice (const juce::String& path) = 0;

    /** Reports taken early (hidInputReportReceived returned true) reach hidInputReport in
        batches, at most one every 20 ms; this hands the batch on at once, as the update worker
        asks when it stops taking reports early. Any thread. */
    virtual void handOnBatchedReports() {}
    /** Message thread, from a loop that wakes there steadily anyway (the window's frames):
        hands on a batch that is due within this wake-up, and leaves batches to these calls
        while they keep coming (see HidReportQueue::collectDue). */
    virtual void collectDueReports() {}

    /** Sends one output report without a report-ID byte in front; blocks until it is sent or
        fails. Called from the update worker's thread; false once the device is closed or gone. */
    virtual bool writeReport (const juce::String& path, const unsigned char* data, size_t length) = 0;

    //==============================================================================
    using Factory = std::function<std::unique_ptr<HidPlatform>()>;

    /** Which backend HidUtil creates; the real one unless a front end chose the emulator.
        An empty factory restores the real one. */
    static void setFactory (Factory factory);
    /** A new backend from the current factory; may be null when the backend cannot start. */
    static std::unique_ptr<HidPlatform> create();
    /** The real backend of this platform; the build picks the file that defines it. */
    static std::unique_ptr<HidPlatform> createDefault();
};
