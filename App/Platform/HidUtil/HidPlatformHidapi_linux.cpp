/*
    What the hidapi backend does on Linux alone: the node's advisory lock that keeps two
    updaters off one controller, the sysfs path as a device's location, and arrival/removal
    from a udev monitor whose descriptor the message loop watches.
*/
#include "HidPlatformHidapi_linux.h"

#include <juce_events/juce_events.h>

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    // Ties the shared hidapi backend to Linux: udev supplies each device's location and the
    // arrival and removal events, and flock on the hidraw node decides which program may drive a
    // controller. Events enter through a descriptor that startWatching registers with the message
    // loop; receiveUdevEvent filters them with parseUdevEvent, hands on queued reports, updates
    // the known devices and only then calls the listener. One udev context serves both the
    // locations and the monitor, so it is released last.
    void sayWhyOpenFailed (const juce::String& path, int why)
    {
        std::cerr << "cannot open the controller at " << path;
        if (why != 0)
            std::cerr << ": " << std::strerror (why);
        std::cerr << std::endl;
        // Only a refusal of rights gets the hint; another error, such as ENOENT, prints its reason
        // alone.
        if (why == EACCES || why == EPERM)
            std::cerr << "hint: this user may not use the controller's hidraw device. The udev rule "
                         "70-kvx-520.rules (the package puts it in /usr/lib/udev/rules.d) gives it to the user at "
                         "the seat; without the rule, install it; for a user without a seat, copy it to "
                         "/etc/udev/rules.d and change it there (see the README); then run 'udevadm control "
                         "--reload && udevadm trigger' and plug the controller in again"
                      << std::endl;
    }
}

//==============================================================================
int HidapiBackend::comparePaths (const juce::String& a, const juce::String& b)
{
    // Plain character order, not numeric: /dev/hidraw10 sorts before /dev/hidraw2.
    return a.compare (b);
}

juce::String HidPlatformHidapi::hidrawName (const juce::String& devnode)
{
    const auto name = devnode.fromLastOccurrenceOf ("/", false, false);
    // /dev/hidraw3 gives hidraw3. The length test is needed because containsOnly accepts an empty
    // string, so a bare /dev/hidraw would pass without it.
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

//==============================================================================
std::unique_ptr<HidPlatform> HidPlatformHidapi::create()
{
    return create (hidapiCalls());
}

std::unique_ptr<HidPlatform> HidPlatformHidapi::create (DeviceCalls calls)
{
    if (! startHidapi())
        return nullptr;
    return std::unique_ptr<HidPlatform> (new HidPlatformHidapi (std::move (calls)));
}

HidPlatformHidapi::HidPlatformHidapi (DeviceCalls calls)
    : HidapiBackend (std::move (calls)),
      m_udev (udev_new())
{
}

HidPlatformHidapi::~HidPlatformHidapi()
{
    stopAndCloseAll();

    if (m_udev != nullptr)
        udev_unref (m_udev);
    m_udev = nullptr;
}

//==============================================================================
void HidPlatformHidapi::locate (std::vector<DeviceInfo>& devices)
{
    // The sysfs path follows the USB topology, so it gives a stable order of the ports.
    if (m_udev == nullptr)
        return;

    for (auto& device : devices)
    {
        const auto name = hidrawName (device.path);
        if (name.isEmpty())
            continue;
        if (auto* dev = udev_device_new_from_subsystem_sysname (m_udev, "hidraw", name.toRawUTF8()))
        {
            // The syspath belongs to dev, so it is copied into the String before the unref. A
            // device udev cannot find keeps the location it had.
            if (const auto* syspath = udev_device_get_syspath (dev))
                device.location = juce::String::fromUTF8 (syspath);
            udev_device_unref (dev);
        }
    }
}

std::function<void()> HidPlatformHidapi::claim (const juce::String& path)
{
    // The node's advisory lock says which program drives the controller: another updater that
    // holds it would have its requests and answers interleaved with ours.
    const int lockFd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (lockFd < 0)
    {
        sayWhyOpenFailed (path, errno);
        return {};
    }
    // flock ties the lock to this open descriptor, so the device stays claimed until the returned
    // function closes lockFd. LOCK_NB makes a lock held elsewhere fail at once instead of
    // blocking. An empty function tells the caller that the claim failed.
    if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
        return [lockFd] { ::close (lockFd); };

    // Saved first, because close may change errno.
    const int why = errno;
    ::close (lockFd);
    if (why == EWOULDBLOCK)
        markLockedElsewhere (path, "its device node is locked");
    else
        sayWhyOpenFailed (path, why);
    return {};
}

HidPlatform::Access HidPlatformHidapi::accessOfNode (const juce::String& path)
{
    // Opened for writing too, so a node this user may only read counts as denied.
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        // Any other failure (gone, not a device) is said by the open that follows, in its words.
        return errno == EACCES || errno == EPERM ? Access::permissionDenied : Access::ok;
    Access access = Access::ok;
    // Takes the lock for a moment to test it. A second descriptor conflicts even within one
    // process, so a device already claimed here would read as inUse.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        access = Access::inUse;
    ::close (fd);   // releases the lock if we got it
    return access;
}

void HidPlatformHidapi::explainOpenFailure (const juce::String& path)
{
    // errno must still be that of the failed open, so nothing that may change it can run before
    // this call.
    sayWhyOpenFailed (path, errno);
}

//==============================================================================
bool HidPlatformHidapi::startWatching()
{
    // The "udev" source sends events after the rules have run, so the node's rights are already
    // set when an arrival is handled.
    if (m_udev != nullptr)
        m_monitor = udev_monitor_new_from_netlink (m_udev, "udev");

    if (m_monitor != nullptr
        && udev_monitor_filter_add_match_subsystem_devtype (m_monitor, "hidraw", nullptr) >= 0
        && udev_monitor_enable_receiving (m_monitor) >= 0)
    {
        m_monitorFd = udev_monitor_get_fd (m_monitor);
        // The callback holds a bare this, so stopWatching must unregister it before the object
        // goes.
        juce::LinuxEventLoop::registerFdCallback (m_monitorFd, [this] (int) { receiveUdevEvent(); });
        return true;
    }

    // No udev monitor (a container without netlink, for one): the list is polled instead.
    if (m_monitor != nullptr)
        udev_monitor_unref (m_monitor);
    m_monitor = nullptr;
    return false;
}

void HidPlatformHidapi::stopWatching()
{
    if (m_monitor == nullptr)
        return;
    // Unregistered first: the unref closes the descriptor, and the loop must not go on watching a
    // closed or reused number.
    juce::LinuxEventLoop::unregisterFdCallback (m_monitorFd);
    udev_monitor_unref (m_monitor);
    m_monitor = nullptr;
    m_monitorFd = -1;
}

void HidPlatformHidapi::receiveUdevEvent()
{
    auto* device = udev_monitor_receive_device (m_monitor);
    if (device == nullptr)
        return;

    const auto event = parseUdevEvent (udev_device_get_action (device),
                                       udev_device_get_subsystem (device),
                                       udev_device_get_devnode (device));
    udev_device_unref (device);

    auto* target = currentListener();
    if (target == nullptr || event.kind == UdevEvent::Kind::ignore)
        return;

    // Reports received before an arrival or removal must reach the listener first, as
    // HidPlatform::Listener promises.
    if (event.kind == UdevEvent::Kind::removed)
        deliverQueuedReports ({ event.path });
    else
        deliverQueuedReports ({});
    auto& known = knownDevices();
    if (event.kind == UdevEvent::Kind::removed)
    {
        known.erase (std::remove_if (known.begin(), known.end(),
                                     [&event] (const DeviceInfo& d) { return d.path == event.path; }),
                     known.end());
        target->hidDeviceRemoved (event.path);
        return;
    }

    // The event carries just a path, so the full DeviceInfo is looked up in a fresh list. A node
    // that has gone again by now matches nothing, and no arrival is told.
    for (const auto& info : getDevices())
    {
        if (info.path == event.path)
        {
            known.push_back (info);
            target->hidDeviceArrived (info);
            break;
        }
    }
}
