/*
    Puts the controller model on a real USB bus: output reports that the host sends arrive on the
    gadget's /dev/hidgN and go to the model; the model's input reports go back out there, and its
    attach/detach requests bind and unbind the gadget, which the host sees as plug and unplug.
*/
#pragma once

#include "ControllerModel.h"
#include "GadgetUsb_linux.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class GadgetFront : private ControllerModel::Sink
{
public:
    GadgetFront (ControllerModel& model, GadgetUsb& usb);
    ~GadgetFront() override;

    /** Plugs the gadget in if the model starts attached, starts the I/O threads and the model.
        False with a message when the gadget cannot be bound or its device cannot be opened. */
    bool start (juce::String& error);
    /** Stops the model and the I/O threads and pulls the gadget out. */
    void stop();

    struct Counters
    {
        long reportsIn = 0;        // output reports from the host
        long reportsShort = 0;     // of them shorter than 64 bytes: a framing fault on the host
        long reportsOut = 0;       // input reports written to the host
        long reportsDropped = 0;   // input reports the host never collected
        long writeErrors = 0;
    };
    Counters getCounters() const;

    /** Input reports that wait for the host, at most; older ones are dropped, as a device's
        single IN buffer would be overwritten. */
    static constexpr size_t maxQueuedReports = 16;

private:
    using Report = std::array<unsigned char, GadgetUsb::reportLength>;

    void controllerAttached() override;
    void controllerDetached() override;
    void controllerInputReport (const unsigned char* data, size_t length) override;

    bool plugIn (juce::String& error);
    void pullOut();
    int acquireDevice();
    void releaseDevice();
    void readerLoop();
    void writerLoop();

    ControllerModel& m_model;
    GadgetUsb& m_usb;
    int m_releaseNumber;   // the one the gadget presents; clock thread once started

    // The hidg file stays open only while the gadget is bound: the kernel takes the device away on
    // unbind, so pullOut waits until no I/O thread uses the descriptor, closes it, then unbinds.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_fd = -1;
    int m_users = 0;
    uint64_t m_generation = 0;  // counts unplugs; a report taken before one is stale
    bool m_stopping = false;
    std::deque<Report> m_queue;
    Counters m_counters;

    std::mutex m_plugLock;      // one plug or unplug at a time
    std::thread m_reader, m_writer;
    bool m_started = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GadgetFront)
};
