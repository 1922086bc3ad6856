/*
    The virtual bus: device list, open/close, writes into the controller models, and delivery of
    their output on the message thread.
*/
#include "VirtualHidBus.h"

#include "HidListenerPost.h"
#include "HidReportQueue.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>

// The bus's state lives apart from the bus object: deliveries queued on the message thread hold a
// weak reference to it, so a bus deleted with messages still queued is simply not called.
struct VirtualHidBus::Slot : public ControllerModel::Sink
{
    std::weak_ptr<Core> core;
    std::shared_ptr<ControllerModel> model;
    DeviceInfo info;
    bool present = false;
    bool open = false;             // input flows: opened by the host and still attached
    uint64_t opening = 0;          // the host's opening, 0 when closed; tags its queued reports

    void controllerAttached() override;
    void controllerDetached() override;
    void controllerInputReport (const unsigned char* data, size_t length) override;
};

struct VirtualHidBus::Core
{
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Slot>> slots;
    Listener* listener = nullptr;
    uint64_t listenerGeneration = 0;
    std::atomic<int> writes { 0 };

    // Held for the whole of a hidInputReportReceived call: reports are numbered and shown in one
    // step, one at a time (a test may send some of its own beside the clock threads), and
    // closing a device or stopping the listener waits for a call still running.
    std::mutex receiveLock;
    uint64_t lastSequence = 0;   // under lock
    uint64_t lastOpening = 0;    // under lock

    // The reports on their way to the message thread; set once, right after construction.
    std::shared_ptr<HidReportQueue> reports;

    /** Returns once no hidInputReportReceived is running; lock must not be held. */
    void waitForReceiveCall() { const std::lock_guard<std::mutex> rl (receiveLock); }

    Slot* find (const juce::String& path)
    {
        for (auto& slot : slots)
            if (slot->info.path == path)
                return slot.get();
        return nullptr;
    }

    /** A queued report on the message thread: to the listener, while the host's opening lasts
        (a controller unplugged since still has its reports before it delivered). */
    void deliver (const HidReportQueue::Report& report)
    {
        juce::String path;
        Listener* target = nullptr;
        {
            const std::lock_guard<std::mutex> sl (lock);
            for (auto& slot : slots)
            {
                if (slot->opening != 0 && slot->opening == report.opening)
                {
                    path = slot->info.path;
                    target = listener;
                    break;
                }
            }
        }
        if (target != nullptr)
            target->hidInputReport (path, report.data, report.length, report.sequence);
    }
};

void VirtualHidBus::Slot::controllerAttached()
{
    auto strong = core.lock();
    if (strong == nullptr)
        return;

    DeviceInfo copy;
    const auto releaseNumber = model->getReleaseNumber();   // a restart may have changed it
    {
        const std::lock_guard<std::mutex> sl (strong->lock);
        present = true;
        info.versionNumber = releaseNumber;
        copy = info;
    }

    HidListenerPost::toMessageThread (
        core,
        [path = copy.path] (Core& c)
        {
            auto* slot = c.find (path);
            return slot != nullptr && slot->present;
        },
        [copy, weak = core] (Listener& listener)
        {
            // After every report received before it.
            if (auto c = weak.lock())
                c->reports->deliverQueued();
            listener.hidDeviceArrived (copy);
        });
}

void VirtualHidBus::Slot::controllerDetached()
{
    auto strong = core.lock();
    if (strong == nullptr)
        return;

    juce::String path;
    {
        const std::lock_guard<std::mutex> sl (strong->lock);
        present = false;
        // The kernel drops the device's handle when it goes; input stops here, not when the host
        // gets round to closing it. What came before still reaches the host.
        open = false;
        path = info.path;
    }
    // A report being shown right now is queued before the removal is.
    strong->waitForReceiveCall();

    HidListenerPost::toMessageThread (core, [] (Core&) { return true; },
                                      [path, weak = core] (Listener& listener)
                                      {
                                          if (auto c = weak.lock())
                                              c->reports->deliverQueued();
                                          listener.hidDeviceRemoved (path);
                                      });
}

void VirtualHidBus::Slot::controllerInputReport (const unsigned char* data, size_t length)
{
    auto strong = core.lock();
    if (strong == nullptr)
        return;

    juce::String path;
    uint64_t tag = 0, sequence = 0;
    Listener* early = nullptr;
    const std::lock_guard<std::mutex> rl (strong->receiveLock);
    {
        const std::lock_guard<std::mutex> sl (strong->lock);
        if (! present || ! open)
            return;   // nobody has the device open: the report is lost, as on a real bus
        path = info.path;
        tag = opening;
        sequence = ++strong->lastSequence;
        early = strong->listener;
    }

    // Shown at once on this thread (the controller's clock), as a real backend's reader thread
    // does, and then queued for the message thread with the same number.
    const bool taken = early != nullptr && early->hidInputReportReceived (path, data, length, sequence);
    strong->reports->add (tag, data, length, sequence, taken);
}

//==============================================================================
VirtualHidBus::VirtualHidBus()
    : m_core (std::make_shared<Core>())
{
    m_core->reports = HidReportQueue::create ([weak = std::weak_ptr<Core> (m_core)] (const HidReportQueue::Report& report)
    {
        if (auto core = weak.lock())
            core->deliver (report);
    });
}

VirtualHidBus::VirtualHidBus (const EmulatorOptions& options)
    : VirtualHidBus()
{
    if (options.controllers <= 1)
    {
        addController (options, defaultLocation);
        return;
    }
    for (int i = 1; i <= options.controllers; ++i)
    {
        const auto location = "1-" + juce::String (i);
        auto own = options;
        own.controllers = 1;
        if (own.dumpDirectory.isNotEmpty())
            own.dumpDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (own.dumpDirectory)
                                    .getChildFile (location).getFullPathName();
        addController (own, location);
    }
}

VirtualHidBus::~VirtualHidBus()
{
    std::vector<std::shared_ptr<ControllerModel>> models;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        for (auto& slot : m_core->slots)
            models.push_back (slot->model);
        m_core->listener = nullptr;
    }

    // Stop the clocks first, so that no controller output races the bus going away; a model a
    // test still holds stays readable.
    for (auto& model : models)
    {
        model->setSink (nullptr);
        model->stop();
    }
    m_core->reports->shutDown();
}

std::shared_ptr<ControllerModel> VirtualHidBus::addController (const EmulatorOptions& options, const juce::String& location)
{
    auto slot = std::make_unique<Slot>();
    slot->core = m_core;
    slot->model = std::make_shared<ControllerModel> (options);
    slot->info.location = location;
    slot->info.path = "emulator:" + location;
    slot->info.vendorId = slot->model->getVendorId();
    slot->info.productId = slot->model->getProductId();
    slot->info.versionNumber = slot->model->getReleaseNumber();
    slot->present = slot->model->isAttached();

    auto model = slot->model;
    auto* sink = slot.get();
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        m_core->slots.push_back (std::move (slot));
    }

    model->setSink (sink);
    model->start();
    return model;
}

std::shared_ptr<ControllerModel> VirtualHidBus::getModel (int index) const
{
    const std::lock_guard<std::mutex> sl (m_core->lock);
    if (index < 0 || index >= (int) m_core->slots.size())
        return nullptr;
    return m_core->slots[(size_t) index]->model;
}

juce::String VirtualHidBus::getPath (int index) const
{
    const std::lock_guard<std::mutex> sl (m_core->lock);
    if (index < 0 || index >= (int) m_core->slots.size())
        return {};
    return m_core->slots[(size_t) index]->info.path;
}

void VirtualHidBus::sendInputReport (int index, const unsigned char* data, size_t length)
{
    Slot* slot = nullptr;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        if (index < 0 || index >= (int) m_core->slots.size())
            return;
        slot = m_core->slots[(size_t) index].get();
    }
    slot->controllerInputReport (data, length);
}

int VirtualHidBus::getWriteCount() const
{
    return m_core->writes.load();
}

//==============================================================================
std::vector<HidPlatform::DeviceInfo> VirtualHidBus::getDevices()
{
    std::vector<DeviceInfo> devices;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        for (auto& slot : m_core->slots)
            if (slot->present)
                devices.push_back (slot->info);
    }

    std::sort (devices.begin(), devices.end(),
               [] (const DeviceInfo& a, const DeviceInfo& b) { return a.location < b.location; });
    return devices;
}

void VirtualHidBus::setListener (Listener* listener)
{
    std::vector<DeviceInfo> present;
    uint64_t generation = 0;
    bool starting = false;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        starting = m_core->listener == nullptr && listener != nullptr;
        m_core->listener = listener;
        generation = ++m_core->listenerGeneration;
    }
    if (! starting)
    {
        if (listener == nullptr)
            m_core->waitForReceiveCall();
        return;
    }

    // Like a HID manager that has just been scheduled: one arrival for each device present.
    for (const auto& device : getDevices())
    {
        HidListenerPost::toMessageThread (
            std::weak_ptr<Core> (m_core),
            [path = device.path, generation] (Core& c)
            {
                auto* slot = c.find (path);
                return c.listenerGeneration == generation && slot != nullptr && slot->present;
            },
            [device] (Listener& listener) { listener.hidDeviceArrived (device); });
    }
}

bool VirtualHidBus::openDevice (const juce::String& path)
{
    const std::lock_guard<std::mutex> sl (m_core->lock);
    auto* slot = m_core->find (path);
    if (slot == nullptr || ! slot->present)
        return false;
    slot->open = true;
    slot->opening = ++m_core->lastOpening;
    return true;
}

void VirtualHidBus::closeDevice (const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        if (auto* slot = m_core->find (path))
        {
            slot->open = false;
            slot->opening = 0;
        }
    }
    m_core->waitForReceiveCall();
}

void VirtualHidBus::handOnBatchedReports()
{
    m_core->reports->handOnNow();
}

void VirtualHidBus::collectDueReports()
{
    m_core->reports->collectDue();
}

bool VirtualHidBus::writeReport (const juce::String& path, const unsigned char* data, size_t length)
{
    std::shared_ptr<ControllerModel> model;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        auto* slot = m_core->find (path);
        ++m_core->writes;
        if (slot == nullptr || ! slot->present || ! slot->open)
            return false;
        model = slot->model;
    }
    return model->receiveOutputReport (data, length);
}
