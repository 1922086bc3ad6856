/*
    hidapi (hidraw) + libudev backend: device list from hid_enumerate, a reader thread per opened
    device, blocking writes with the report-ID byte in front, and arrival/removal from a udev
    monitor whose descriptor the message loop watches (or, without one, a periodic comparison of
    the device list on the message thread).
*/
#include "HidPlatformHidapi_linux.h"
#include "HidListenerPost.h"
#include "HidReadLoop.h"
#include "HidTrace.h"

#include <juce_events/juce_events.h>

#include <hidapi.h>
#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    // hidapi keeps one error string per opened device and frees and replaces it in every call,
    // so a read and a write on one handle from two threads could free it twice. The device is
    // therefore opened twice: the reader thread alone uses one handle, the writers (one at a
    // time) the other. hidraw gives every opening its own copy of each input report; the write
    // handle's copies are never read and the kernel drops them once its small queue is full.
    struct OpenDevice
    {
        hid_device* readHandle = nullptr;   // the reader thread's alone
        hid_device* writeHandle = nullptr;  // under writeLock
        uint64_t generation = 0;
        HidPlatformHidapi::DeviceCalls calls;
        int lockFd = -1;                    // holds the node's advisory lock while open
        std::mutex writeLock;               // one write at a time; the close waits for it
        bool closed = false;
        std::atomic<bool> stopReading { false };
        std::thread reader;
    };

    void explainOpenFailure (const juce::String& path, int why)
    {
        std::cerr << "cannot open the controller at " << path;
        if (why != 0)
            std::cerr << ": " << std::strerror (why);
        std::cerr << std::endl;
        if (why == EACCES || why == EPERM)
            std::cerr << "hint: this user may not use the controller's hidraw device; install the udev rule "
                         "70-kvx-520.rules (cmake --install, or copy it to /etc/udev/rules.d), run "
                         "'udevadm control --reload && udevadm trigger', then plug the controller in again"
                      << std::endl;
    }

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

struct HidPlatformHidapi::Core
{
    explicit Core (DeviceCalls c) : calls (std::move (c)) {}

    const DeviceCalls calls;   // set once, used from every thread
    std::mutex lock;
    Listener* listener = nullptr;
    uint64_t listenerGeneration = 0;
    uint64_t nextOpenGeneration = 0;
    std::map<juce::String, std::shared_ptr<OpenDevice>> open;
    std::set<juce::String> lockedElsewhere;   // refused because another program holds the node

    // Message thread only.
    udev* udevContext = nullptr;
    udev_monitor* monitor = nullptr;
    int monitorFd = -1;
    std::unique_ptr<PollTimer> poller;
    std::vector<DeviceInfo> known;

    // Held by a reader thread for the whole of a hidInputReportReceived call, so that stopping
    // the listener can wait for one still running; the readers take turns under it, so the
    // numbers go out in the order of the calls.
    std::mutex receiveLock;
    uint64_t lastSequence = 0;   // under lock

    Listener* currentListener()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return listener;
    }

    /** Numbers a report that a reader has just read and shows it to the listener at once, on
        the reader's thread; the number goes with the report to the message thread. */
    uint64_t receive (const juce::String& path, uint64_t generation, const unsigned char* data, size_t length)
    {
        const std::lock_guard<std::mutex> rl (receiveLock);
        Listener* target = nullptr;
        uint64_t sequence = 0;
        {
            const std::lock_guard<std::mutex> sl (lock);
            sequence = ++lastSequence;
            auto it = open.find (path);
            if (it != open.end() && it->second->generation == generation)
                target = listener;
        }
        if (target != nullptr)
            target->hidInputReportReceived (path, data, length, sequence);
        return sequence;
    }
};

//==============================================================================
std::vector<unsigned char> HidPlatformHidapi::frameOutputReport (const unsigned char* data, size_t length)
{
    std::vector<unsigned char> framed (length + 1, 0);
    if (data != nullptr && length > 0)
        std::memcpy (framed.data() + 1, data, length);
    return framed;
}

juce::String HidPlatformHidapi::hidrawName (const juce::String& devnode)
{
    const auto name = devnode.fromLastOccurrenceOf ("/", false, false);
    if (! devnode.startsWith ("/dev/") || ! name.startsWith ("hidraw")
        || name.length() <= 6 || ! name.substring (6).containsOnly ("0123456789"))
        return {};
    return name;
}

HidPlatformHidapi::UdevEvent HidPlatformHidapi::parseUdevEvent (const char* action, const char* subsystem, const char* devnode)
{
    UdevEvent event;
    if (action == nullptr || subsystem == nullptr || devnode == nullptr)
        return event;
    if (std::strcmp (subsystem, "hidraw") != 0 || hidrawName (devnode).isEmpty())
        return event;

    if (std::strcmp (action, "add") == 0)
        event.kind = UdevEvent::Kind::added;
    else if (std::strcmp (action, "remove") == 0)
        event.kind = UdevEvent::Kind::removed;
    else
        return event;   // change, bind, unbind …: the node stays what it was

    event.path = devnode;
    return event;
}

HidPlatformHidapi::ListChange HidPlatformHidapi::compareDeviceLists (const std::vector<DeviceInfo>& before,
                                                                     const std::vector<DeviceInfo>& now)
{
    auto find = [] (const std::vector<DeviceInfo>& list, const juce::String& path) -> const DeviceInfo*
    {
        for (const auto& d : list)
            if (d.path == path)
                return &d;
        return nullptr;
    };

    ListChange change;
    for (const auto& old : before)
    {
        const auto* still = find (now, old.path);
        // A node whose identity changed between two looks was unplugged and another device got
        // its number: that is a removal and an arrival.
        if (still == nullptr || still->vendorId != old.vendorId || still->productId != old.productId
            || still->location != old.location)
            change.removed.push_back (old.path);
    }
    for (const auto& device : now)
    {
        const auto* was = find (before, device.path);
        if (was == nullptr || std::find (change.removed.begin(), change.removed.end(), device.path) != change.removed.end())
            change.added.push_back (device);
    }
    return change;
}

//==============================================================================
HidPlatformHidapi::DeviceCalls HidPlatformHidapi::hidapiCalls()
{
    DeviceCalls calls;
    calls.open = [] (const char* path) { return hid_open_path (path); };
    calls.readTimeout = [] (hid_device* d, unsigned char* buffer, size_t size, int timeoutMs)
    {
        return hid_read_timeout (d, buffer, size, timeoutMs);
    };
    calls.write = [] (hid_device* d, const unsigned char* data, size_t length) { return hid_write (d, data, length); };
    calls.close = [] (hid_device* d) { hid_close (d); };
    calls.describeError = [] (hid_device* d)
    {
        const auto* why = hid_error (d);
        return why != nullptr ? juce::String (juce::CharPointer_UTF32 ((const juce::juce_wchar*) why)) : juce::String();
    };
    return calls;
}

std::unique_ptr<HidPlatform> HidPlatformHidapi::create()
{
    return create (hidapiCalls());
}

std::unique_ptr<HidPlatform> HidPlatformHidapi::create (DeviceCalls calls)
{
    if (hid_init() != 0)
    {
        std::cerr << "HID access: hidapi could not start";
        if (const auto* why = hid_error (nullptr))
            std::cerr << ": " << juce::String (juce::CharPointer_UTF32 ((const juce::juce_wchar*) why));
        std::cerr << std::endl;
        return nullptr;
    }
    return std::unique_ptr<HidPlatform> (new HidPlatformHidapi (std::move (calls)));
}

HidPlatformHidapi::HidPlatformHidapi (DeviceCalls calls)
    : m_core (std::make_shared<Core> (std::move (calls)))
{
    m_core->udevContext = udev_new();
}

HidPlatformHidapi::~HidPlatformHidapi()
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

    if (m_core->udevContext != nullptr)
        udev_unref (m_core->udevContext);
    m_core->udevContext = nullptr;
}

//==============================================================================
std::vector<HidPlatform::DeviceInfo> HidPlatformHidapi::getDevices()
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
        device.location = device.path;

        // The sysfs path follows the USB topology, so it gives a stable order of the ports.
        if (m_core->udevContext != nullptr)
        {
            const auto name = hidrawName (device.path);
            if (name.isNotEmpty())
            {
                if (auto* dev = udev_device_new_from_subsystem_sysname (m_core->udevContext, "hidraw", name.toRawUTF8()))
                {
                    if (const auto* syspath = udev_device_get_syspath (dev))
                        device.location = juce::String::fromUTF8 (syspath);
                    udev_device_unref (dev);
                }
            }
        }

        const bool seen = std::any_of (devices.begin(), devices.end(),
                                       [&device] (const DeviceInfo& d) { return d.path == device.path; });
        if (! seen)
            devices.push_back (device);
    }
    hid_free_enumeration (list);

    std::sort (devices.begin(), devices.end(),
               [] (const DeviceInfo& a, const DeviceInfo& b) { return a.location < b.location; });
    return devices;
}

void HidPlatformHidapi::setListener (Listener* listener)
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
        return;
    }

    if (! starting)
        return;

    m_core->known = getDevices();
    announceKnownDevices (generation);

    if (! startUdevMonitor())
        startPolling();
}

void HidPlatformHidapi::announceKnownDevices (uint64_t generation)
{
    // Arrivals for what is there already come from the message loop, like every other event.
    for (const auto& device : m_core->known)
    {
        HidListenerPost::toMessageThread (std::weak_ptr<Core> (m_core),
                                          [generation] (Core& core) { return core.listenerGeneration == generation; },
                                          [device] (Listener& listener) { listener.hidDeviceArrived (device); });
    }
}

void HidPlatformHidapi::stopWatching()
{
    if (m_core->monitor != nullptr)
    {
        juce::LinuxEventLoop::unregisterFdCallback (m_core->monitorFd);
        udev_monitor_unref (m_core->monitor);
        m_core->monitor = nullptr;
        m_core->monitorFd = -1;
    }
    m_core->poller.reset();
    m_core->known.clear();
}

//==============================================================================
bool HidPlatformHidapi::startUdevMonitor()
{
    if (m_core->udevContext != nullptr)
        m_core->monitor = udev_monitor_new_from_netlink (m_core->udevContext, "udev");

    if (m_core->monitor != nullptr
        && udev_monitor_filter_add_match_subsystem_devtype (m_core->monitor, "hidraw", nullptr) >= 0
        && udev_monitor_enable_receiving (m_core->monitor) >= 0)
    {
        m_core->monitorFd = udev_monitor_get_fd (m_core->monitor);
        juce::LinuxEventLoop::registerFdCallback (m_core->monitorFd, [this] (int) { receiveUdevEvent(); });
        return true;
    }

    if (m_core->monitor != nullptr)
        udev_monitor_unref (m_core->monitor);
    m_core->monitor = nullptr;
    return false;
}

void HidPlatformHidapi::receiveUdevEvent()
{
    auto* device = udev_monitor_receive_device (m_core->monitor);
    if (device == nullptr)
        return;

    const auto event = parseUdevEvent (udev_device_get_action (device),
                                       udev_device_get_subsystem (device),
                                       udev_device_get_devnode (device));
    udev_device_unref (device);

    auto* target = m_core->currentListener();
    if (target == nullptr || event.kind == UdevEvent::Kind::ignore)
        return;

    if (event.kind == UdevEvent::Kind::removed)
    {
        m_core->known.erase (std::remove_if (m_core->known.begin(), m_core->known.end(),
                                             [&event] (const DeviceInfo& d) { return d.path == event.path; }),
                             m_core->known.end());
        target->hidDeviceRemoved (event.path);
        return;
    }

    for (const auto& info : getDevices())
    {
        if (info.path == event.path)
        {
            m_core->known.push_back (info);
            target->hidDeviceArrived (info);
            break;
        }
    }
}

//==============================================================================
void HidPlatformHidapi::startPolling()
{
    // No udev monitor (a container without netlink, for one): compare the list now and then.
    m_core->poller = std::make_unique<PollTimer> ([this] { pollDeviceList(); });
    m_core->poller->startTimer (pollIntervalMs);
}

void HidPlatformHidapi::pollDeviceList()
{
    auto* target = m_core->currentListener();
    if (target == nullptr)
        return;

    const auto now = getDevices();
    const auto change = compareDeviceLists (m_core->known, now);
    m_core->known = now;
    for (const auto& path : change.removed)
        target->hidDeviceRemoved (path);
    for (const auto& device : change.added)
        target->hidDeviceArrived (device);
}

//==============================================================================
int HidPlatformHidapi::takeNodeLock (const juce::String& path)
{
    // The node's advisory lock says which program drives the controller: another updater that
    // holds it would have its requests and answers interleaved with ours.
    const int lockFd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (lockFd < 0)
    {
        explainOpenFailure (path, errno);
        return -1;
    }
    if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
        return lockFd;

    const int why = errno;
    ::close (lockFd);
    if (why == EWOULDBLOCK)
    {
        HidTrace::write (("the controller at " + path + " is in use by another updater (its device node is locked)").toRawUTF8());
        const std::lock_guard<std::mutex> sl (m_core->lock);
        m_core->lockedElsewhere.insert (path);
    }
    else
    {
        explainOpenFailure (path, why);
    }
    return -1;
}

bool HidPlatformHidapi::openDevice (const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        if (m_core->open.count (path) != 0)
            return true;
    }

    const int lockFd = takeNodeLock (path);
    if (lockFd < 0)
        return false;

    const auto& hid = m_core->calls;
    errno = 0;
    auto* readHandle = hid.open (path.toRawUTF8());
    if (readHandle == nullptr)
    {
        explainOpenFailure (path, errno);
        ::close (lockFd);
        return false;
    }
    errno = 0;
    auto* writeHandle = hid.open (path.toRawUTF8());
    if (writeHandle == nullptr)
    {
        explainOpenFailure (path, errno);
        hid.close (readHandle);
        ::close (lockFd);
        return false;
    }

    auto device = std::make_shared<OpenDevice>();
    device->calls = hid;
    device->lockFd = lockFd;
    device->readHandle = readHandle;
    device->writeHandle = writeHandle;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        device->generation = ++m_core->nextOpenGeneration;
        m_core->open[path] = device;
        m_core->lockedElsewhere.erase (path);
    }

    device->reader = std::thread ([weak = std::weak_ptr<Core> (m_core), device, path]
    {
        auto calls = readCallsFor (*device);
        calls.deliver = [weak, path, generation = device->generation] (const unsigned char* data, size_t length)
        {
            uint64_t sequence = 0;
            if (auto core = weak.lock())
                sequence = core->receive (path, generation, data, length);

            HidListenerPost::inputReport (weak, path, generation, data, length, sequence);
        };

        // A removal ends this loop through closeDevice (the udev monitor or the poller reports
        // it); a failed read alone never does.
        HidReadLoop::run (calls, device->stopReading, path);
    });
    return true;
}

void HidPlatformHidapi::closeDevice (const juce::String& path)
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
    ::close (device->lockFd);
    device->lockFd = -1;
}

bool HidPlatformHidapi::isLockedElsewhere (const juce::String& path)
{
    const std::lock_guard<std::mutex> sl (m_core->lock);
    return m_core->lockedElsewhere.count (path) != 0;
}

bool HidPlatformHidapi::writeReport (const juce::String& path, const unsigned char* data, size_t length)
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

    const auto framed = frameOutputReport (data, length);
    const std::lock_guard<std::mutex> wl (device->writeLock);
    if (device->closed || device->writeHandle == nullptr)
        return false;
    return device->calls.write (device->writeHandle, framed.data(), framed.size()) == (int) framed.size();
}
