/*
    The hidapi backend's portable part: the device list, a reader thread per opened device,
    blocking writes with the report-ID byte in front, the listener's events through the message
    loop, and the list compared now and then where the system's watching is not to be had.
*/
#include "HidapiBackend.h"
#include "HidListenerPost.h"
#include "HidReadLoop.h"
#include "HidReportQueue.h"
#include "HidTrace.h"

#include <juce_events/juce_events.h>

#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace
{
    juce::String fromWide (const wchar_t* text)
    {
        return text != nullptr ? juce::String (text) : juce::String();
    }

    // hidapi keeps one error string per opened device and frees and replaces it in every call,
    // so a read and a write on one handle from two threads could free it twice. The device is
    // therefore opened twice: the reader thread alone uses one handle, the writers (one at a
    // time) the other. The system gives every opening its own copy of each input report; the
    // write handle's copies are never read and are dropped once its small queue is full.
    struct OpenDevice
    {
        hid_device* readHandle = nullptr;   // the reader thread's alone
        hid_device* writeHandle = nullptr;  // under writeLock
        uint64_t generation = 0;
        HidapiBackend::DeviceCalls calls;
        std::function<void()> release;      // gives the claim up; message thread
        bool removed = false;               // its removal is being told: input stops (under the core's lock)
        std::mutex writeLock;               // one write at a time; the close waits for it
        bool closed = false;
        size_t outputReportLength = 0;      // as the device states it, report ID included; 0 unknown
        std::atomic<bool> stopReading { false };
        std::thread reader;
    };

    /** The reader loop's reads, reasons and trace on one opened device; the delivery is the
        backend's. */
    HidReadLoop::Calls readCallsFor (OpenDevice& device)
    {
        HidReadLoop::Calls calls;
        calls.read = [&device] (unsigned char* buffer, size_t size, int timeoutMs)
        {
            return device.calls.readTimeout (device.readHandle, buffer, size, timeoutMs);
        };
        calls.describeError = [&device]
        {
            const auto why = device.calls.describeError (device.readHandle);
            return why.isNotEmpty() ? why : juce::String ("no reason given");
        };
        calls.trace = [] (const juce::String& text) { HidTrace::write (text.toRawUTF8()); };
        return calls;
    }

    class PollTimer : public juce::Timer
    {
    public:
        explicit PollTimer (std::function<void()> fn) : m_fn (std::move (fn)) {}
        void timerCallback() override { m_fn(); }
    private:
        std::function<void()> m_fn;
    };
}

struct HidapiBackend::Core
{
    explicit Core (DeviceCalls c) : calls (std::move (c)) {}

    const DeviceCalls calls;   // set once, used from every thread
    std::mutex lock;
    Listener* listener = nullptr;
    uint64_t listenerGeneration = 0;
    uint64_t nextOpenGeneration = 0;
    std::map<juce::String, std::shared_ptr<OpenDevice>> open;
    std::set<juce::String> lockedElsewhere;   // refused because another program holds the device

    // Message thread only.
    std::unique_ptr<PollTimer> poller;
    std::vector<DeviceInfo> known;

    // Held by a reader thread for the whole of a hidInputReportReceived call, so that stopping
    // the listener can wait for one still running; the readers take turns under it, so the
    // numbers go out, and the reports into the queue, in the order of the calls.
    std::mutex receiveLock;
    uint64_t lastSequence = 0;   // under lock

    // The reports on their way to the message thread; set once, right after construction.
    std::shared_ptr<HidReportQueue> reports;

    Listener* currentListener()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return listener;
    }

    /** Numbers a report that a reader has just read, shows it to the listener at once, on
        the reader's thread, and queues it with its number for the message thread. */
    void receive (const juce::String& path, uint64_t generation, const unsigned char* data, size_t length)
    {
        const std::lock_guard<std::mutex> rl (receiveLock);
        Listener* target = nullptr;
        uint64_t sequence = 0;
        {
            const std::lock_guard<std::mutex> sl (lock);
            sequence = ++lastSequence;
            auto it = open.find (path);
            if (it != open.end() && it->second->generation == generation && ! it->second->removed)
                target = listener;
            else
                return;   // closed, or going: the report came after the removal
        }
        const bool taken = target != nullptr && target->hidInputReportReceived (path, data, length, sequence);
        reports->add (generation, data, length, sequence, taken);
    }

    /** A queued report on the message thread: to the listener, while its opening lasts. */
    void deliver (const HidReportQueue::Report& report)
    {
        juce::String path;
        Listener* target = nullptr;
        {
            const std::lock_guard<std::mutex> sl (lock);
            for (const auto& entry : open)
            {
                if (entry.second->generation == report.opening)
                {
                    path = entry.first;
                    target = listener;
                    break;
                }
            }
        }
        if (target != nullptr)
            target->hidInputReport (path, report.data, report.length, report.sequence);
    }
};

//==============================================================================
std::vector<unsigned char> HidapiBackend::frameOutputReport (const unsigned char* data, size_t length)
{
    std::vector<unsigned char> framed (length + 1, 0);
    if (data != nullptr && length > 0)
        std::memcpy (framed.data() + 1, data, length);
    return framed;
}

HidapiBackend::ListChange HidapiBackend::compareDeviceLists (const std::vector<DeviceInfo>& before,
                                                             const std::vector<DeviceInfo>& now)
{
    auto find = [] (const std::vector<DeviceInfo>& list, const juce::String& path) -> const DeviceInfo*
    {
        for (const auto& d : list)
            if (comparePaths (d.path, path) == 0)
                return &d;
        return nullptr;
    };
    auto listed = [] (const std::vector<juce::String>& paths, const juce::String& path)
    {
        return std::any_of (paths.begin(), paths.end(), [&path] (const juce::String& p) { return comparePaths (p, path) == 0; });
    };

    ListChange change;
    for (const auto& old : before)
    {
        const auto* still = find (now, old.path);
        // Same path but another identity between two looks: the device was unplugged and
        // another one got its path. That is a removal and an arrival.
        if (still == nullptr || still->vendorId != old.vendorId || still->productId != old.productId
            || still->location != old.location)
            change.removed.push_back (old.path);
    }
    for (const auto& device : now)
        if (find (before, device.path) == nullptr || listed (change.removed, device.path))
            change.added.push_back (device);
    return change;
}

void HidapiBackend::sortAndDeduplicate (std::vector<DeviceInfo>& devices)
{
    // hidapi may list a device more than once (one entry per top-level collection).
    std::vector<DeviceInfo> unique;
    for (auto& device : devices)
    {
        const bool seen = std::any_of (unique.begin(), unique.end(),
                                       [&device] (const DeviceInfo& d) { return comparePaths (d.path, device.path) == 0; });
        if (! seen)
            unique.push_back (std::move (device));
    }
    std::stable_sort (unique.begin(), unique.end(), [] (const DeviceInfo& a, const DeviceInfo& b)
    {
        if (a.location != b.location)
            return a.location < b.location;
        return comparePaths (a.path, b.path) < 0;
    });
    devices = std::move (unique);
}

//==============================================================================
HidapiBackend::DeviceCalls HidapiBackend::hidapiCalls()
{
    DeviceCalls calls;
    calls.open = [] (const char* path) { return hid_open_path (path); };
    calls.readTimeout = [] (hid_device* d, unsigned char* buffer, size_t size, int timeoutMs)
    {
        return hid_read_timeout (d, buffer, size, timeoutMs);
    };
    calls.write = [] (hid_device* d, const unsigned char* data, size_t length) { return hid_write (d, data, length); };
    calls.close = [] (hid_device* d) { hid_close (d); };
    calls.describeError = [] (hid_device* d) { return fromWide (hid_error (d)); };
    return calls;
}

bool HidapiBackend::startHidapi()
{
    if (hid_init() == 0)
        return true;

    std::cerr << "HID access: hidapi could not start";
    if (const auto* why = hid_error (nullptr))
        std::cerr << ": " << fromWide (why);
    std::cerr << std::endl;
    return false;
}

HidapiBackend::HidapiBackend (DeviceCalls calls)
    : m_core (std::make_shared<Core> (std::move (calls)))
{
    m_core->reports = HidReportQueue::create ([weak = std::weak_ptr<Core> (m_core)] (const HidReportQueue::Report& report)
    {
        if (auto core = weak.lock())
            core->deliver (report);
    });
}

HidapiBackend::~HidapiBackend()
{
    // The system's backend has stopped and closed everything (stopAndCloseAll): its watching
    // is gone by now, and stopping here would call it.
    jassert (m_core->listener == nullptr && m_core->open.empty());
    m_core->reports->shutDown();
}

void HidapiBackend::stopAndCloseAll()
{
    setListener (nullptr);

    std::vector<juce::String> paths;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        for (auto& entry : m_core->open)
            paths.push_back (entry.first);
    }
    for (auto& path : paths)
        closeDevice (path);
}

//==============================================================================
std::vector<HidPlatform::DeviceInfo> HidapiBackend::getDevices()
{
    std::vector<DeviceInfo> devices;

    auto* list = hid_enumerate (0, 0);
    for (auto* info = list; info != nullptr; info = info->next)
    {
        if (info->path == nullptr)
            continue;

        DeviceInfo device;
        device.path = juce::String::fromUTF8 (info->path);
        device.vendorId = info->vendor_id;
        device.productId = info->product_id;
        device.versionNumber = info->release_number;
        device.location = device.path;   // stands in where the system cannot say
        devices.push_back (device);
    }
    hid_free_enumeration (list);

    locate (devices);
    sortAndDeduplicate (devices);
    return devices;
}

std::vector<HidPlatform::DeviceInfo>& HidapiBackend::knownDevices()
{
    return m_core->known;
}

HidPlatform::Listener* HidapiBackend::currentListener()
{
    return m_core->currentListener();
}

void HidapiBackend::setListener (Listener* listener)
{
    bool starting = false, stopping = false;
    uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        starting = m_core->listener == nullptr && listener != nullptr;
        stopping = m_core->listener != nullptr && listener == nullptr;
        m_core->listener = listener;
        generation = ++m_core->listenerGeneration;
    }

    if (stopping)
    {
        // A reader may be inside hidInputReportReceived with the old listener: wait for it.
        { const std::lock_guard<std::mutex> rl (m_core->receiveLock); }
        stopWatching();
        m_core->poller.reset();
        m_core->known.clear();
        return;
    }

    if (! starting)
        return;

    m_core->known = getDevices();
    announceKnownDevices (generation);

    if (startWatching())
        return;

    // No notifications (a container without netlink, a system without the device-interface
    // class): compare the list now and then.
    m_core->poller = std::make_unique<PollTimer> ([this] { compareWithKnown(); });
    m_core->poller->startTimer (pollIntervalMs);
}

void HidapiBackend::announceKnownDevices (uint64_t generation)
{
    // Arrivals for what is there already come from the message loop, like every other event.
    for (const auto& device : m_core->known)
    {
        HidListenerPost::toMessageThread (std::weak_ptr<Core> (m_core),
                                          [generation] (Core& core) { return core.listenerGeneration == generation; },
                                          [device] (Listener& listener) { listener.hidDeviceArrived (device); });
    }
}

void HidapiBackend::compareWithKnown()
{
    auto* target = m_core->currentListener();
    if (target == nullptr)
        return;

    const auto now = getDevices();
    const auto change = compareDeviceLists (m_core->known, now);
    m_core->known = now;
    if (! change.removed.empty() || ! change.added.empty())
        deliverQueuedReports (change.removed);
    for (const auto& path : change.removed)
        target->hidDeviceRemoved (path);
    for (const auto& device : change.added)
        target->hidDeviceArrived (device);
}

void HidapiBackend::deliverQueuedReports (const std::vector<juce::String>& removedPaths)
{
    // A report read from here on comes after the removal and is dropped; one being shown right
    // now is waited for, so that it is queued, and delivered, before the removal.
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        for (const auto& path : removedPaths)
        {
            auto it = m_core->open.find (path);
            if (it != m_core->open.end())
                it->second->removed = true;
        }
    }
    { const std::lock_guard<std::mutex> rl (m_core->receiveLock); }
    m_core->reports->deliverQueued();
}

void HidapiBackend::handOnBatchedReports()
{
    m_core->reports->handOnNow();
}

void HidapiBackend::collectDueReports()
{
    m_core->reports->collectDue();
}

//==============================================================================
void HidapiBackend::markLockedElsewhere (const juce::String& path, const juce::String& how)
{
    HidTrace::write (("the controller at " + path + " is in use by another updater (" + how + ")").toRawUTF8());
    const std::lock_guard<std::mutex> sl (m_core->lock);
    m_core->lockedElsewhere.insert (path);
}

bool HidapiBackend::openDevice (const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        if (m_core->open.count (path) != 0)
            return true;
    }

    auto release = claim (path);
    if (! release)
        return false;

    const auto& hid = m_core->calls;
    errno = 0;
    auto* readHandle = hid.open (path.toRawUTF8());
    if (readHandle == nullptr)
    {
        explainOpenFailure (path);
        release();
        return false;
    }
    errno = 0;
    auto* writeHandle = hid.open (path.toRawUTF8());
    if (writeHandle == nullptr)
    {
        explainOpenFailure (path);
        hid.close (readHandle);
        release();
        return false;
    }

    auto device = std::make_shared<OpenDevice>();
    device->calls = hid;
    device->release = std::move (release);
    device->readHandle = readHandle;
    device->writeHandle = writeHandle;
    device->outputReportLength = outputReportLength (path);
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        device->generation = ++m_core->nextOpenGeneration;
        m_core->open[path] = device;
        m_core->lockedElsewhere.erase (path);
    }

    try
    {
        device->reader = std::thread ([weak = std::weak_ptr<Core> (m_core), device, path]
        {
            auto calls = readCallsFor (*device);
            calls.deliver = [weak, path, generation = device->generation] (const unsigned char* data, size_t length)
            {
                if (auto core = weak.lock())
                    core->receive (path, generation, data, length);
            };

            // A removal ends this loop through closeDevice (the system's watching or the poller
            // reports it); a failed read alone never does.
            HidReadLoop::run (calls, device->stopReading, path);
        });
    }
    catch (const std::system_error& e)
    {
        // A limit on threads or memory: the device is not held without a reader.
        HidTrace::write ((juce::String ("cannot read ") + path + ": the system gave no thread for it (" + e.what() + ")").toRawUTF8());
        closeDevice (path);
        return false;
    }
    return true;
}

void HidapiBackend::closeDevice (const juce::String& path)
{
    std::shared_ptr<OpenDevice> device;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        auto it = m_core->open.find (path);
        if (it == m_core->open.end())
            return;
        device = it->second;
        m_core->open.erase (it);
    }

    // Joining the reader also waits for a hidInputReportReceived of this device still running.
    device->stopReading = true;
    if (device->reader.joinable())
        device->reader.join();

    device->calls.close (device->readHandle);
    device->readHandle = nullptr;

    {
        const std::lock_guard<std::mutex> wl (device->writeLock);
        device->closed = true;
        device->calls.close (device->writeHandle);
        device->writeHandle = nullptr;
    }

    // Last, so that another updater can take the controller only once we no longer write.
    device->release();
    device->release = nullptr;
}

bool HidapiBackend::isLockedElsewhere (const juce::String& path)
{
    const std::lock_guard<std::mutex> sl (m_core->lock);
    return m_core->lockedElsewhere.count (path) != 0;
}

bool HidapiBackend::writeReport (const juce::String& path, const unsigned char* data, size_t length)
{
    if (data == nullptr || length == 0)
        return false;

    std::shared_ptr<OpenDevice> device;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        auto it = m_core->open.find (path);
        if (it == m_core->open.end())
            return false;
        device = it->second;
    }

    // Report ID 0: the controller has no numbered reports.
    const auto framed = frameOutputReport (data, length);
    const std::lock_guard<std::mutex> wl (device->writeLock);
    if (device->closed || device->writeHandle == nullptr)
        return false;
    return writeIsWhole (device->calls.write (device->writeHandle, framed.data(), framed.size()), framed.size(),
                         device->outputReportLength);
}

bool HidapiBackend::writeIsWhole (int written, size_t framedLength, size_t deviceReportLength)
{
    if (written < 0)
        return false;
    // The system sends the device's own report length, padding a shorter buffer: that many
    // bytes out is the whole report.
    return (size_t) written == std::max (framedLength, deviceReportLength);
}

size_t HidapiBackend::outputReportLength (const juce::String&)
{
    return 0;
}
