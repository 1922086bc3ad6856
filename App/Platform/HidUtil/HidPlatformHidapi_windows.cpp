/*
    hidapi (Windows backend) backend: device list from hid_enumerate with each device's USB port
    location from the configuration manager, a reader thread per opened device, blocking writes
    with the report-ID byte in front, and arrival/removal from device-interface notifications
    for the HID class, received by a message-only window that the message loop serves.
*/
#include "HidPlatformHidapi_windows.h"

#include "HidListenerPost.h"
#include "HidReadLoop.h"
#include "HidTrace.h"

#include <juce_events/juce_events.h>

#include <hidapi.h>

#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

namespace
{
    // The HID device interface class, {4D1E55B2-F16F-11CF-88CB-001111000030}.
    const GUID hidInterfaceClass = { 0x4d1e55b2, 0xf16f, 0x11cf, { 0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30 } };

    juce::String fromWide (const wchar_t* text)
    {
        return text != nullptr ? juce::String (text) : juce::String();
    }

    juce::String pathKey (const juce::String& path)
    {
        return path.toLowerCase();
    }

    // As on Linux, one handle per direction: hidapi keeps one error string per handle and
    // replaces it in every call, so a read and a write on one handle from two threads race.
    struct OpenDevice
    {
        hid_device* readHandle = nullptr;   // the reader thread's alone
        hid_device* writeHandle = nullptr;  // under writeLock
        uint64_t generation = 0;
        std::mutex writeLock;
        bool closed = false;
        HANDLE ownership = nullptr;         // the device's named mutex, held while open
        std::atomic<bool> stopReading { false };
        std::thread reader;
    };

    /** The configuration manager's functions that give a device's port, looked up when first
        needed: some Windows implementations lack them, and then the device path stands in. */
    struct PortLocator
    {
        using GetParent = CONFIGRET (WINAPI*) (PDEVINST, DEVINST, ULONG);
        using GetProperty = CONFIGRET (WINAPI*) (DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG);

        GetParent getParent = nullptr;
        GetProperty getProperty = nullptr;

        PortLocator()
        {
            if (auto* library = LoadLibraryW (L"cfgmgr32.dll"))
            {
                getParent = reinterpret_cast<GetParent> (reinterpret_cast<void*> (GetProcAddress (library, "CM_Get_Parent")));
                getProperty = reinterpret_cast<GetProperty> (reinterpret_cast<void*> (GetProcAddress (library, "CM_Get_DevNode_Registry_PropertyW")));
            }
        }

        /** The first location path ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)") of the USB device
            whose HID interface node is given; empty when none can be had. */
        juce::String locationOf (DEVINST interfaceNode) const
        {
            if (getParent == nullptr || getProperty == nullptr)
                return {};

            // The HID node's parent is the USB interface or device; walk up until a node has
            // a location path.
            DEVINST node = interfaceNode;
            for (int depth = 0; depth < 4; ++depth)
            {
                DEVINST parent = 0;
                if (getParent (&parent, node, 0) != CR_SUCCESS)
                    return {};
                node = parent;

                wchar_t buffer[1024] = {};
                ULONG type = 0, size = sizeof (buffer) - sizeof (wchar_t);
                if (getProperty (node, CM_DRP_LOCATION_PATHS, &type, buffer, &size, 0) == CR_SUCCESS
                    && type == REG_MULTI_SZ && buffer[0] != 0)
                    return juce::String (buffer);
            }
            return {};
        }
    };

    /** Location paths of the present HID interfaces, by lower-cased device path. */
    std::map<juce::String, juce::String> portLocations()
    {
        static const PortLocator locator;
        std::map<juce::String, juce::String> locations;

        auto set = SetupDiGetClassDevsW (&hidInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE)
            return locations;

        SP_DEVICE_INTERFACE_DATA entry {};
        entry.cbSize = sizeof (entry);
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces (set, nullptr, &hidInterfaceClass, index, &entry); ++index)
        {
            DWORD required = 0;
            SetupDiGetDeviceInterfaceDetailW (set, &entry, nullptr, 0, &required, nullptr);
            if (required < sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W))
                continue;

            juce::HeapBlock<char> storage (required, true);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*> (storage.get());
            detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA info {};
            info.cbSize = sizeof (info);
            if (! SetupDiGetDeviceInterfaceDetailW (set, &entry, detail, required, nullptr, &info))
                continue;

            const auto location = locator.locationOf (info.DevInst);
            if (location.isNotEmpty())
                locations[pathKey (fromWide (detail->DevicePath))] = location;
        }
        SetupDiDestroyDeviceInfoList (set);
        return locations;
    }

    /** The machine-wide mutex that says which program drives the device at path: another
        updater that held it too would have its requests and answers interleaved with ours.
        Held by the message thread, which opens and closes devices; a holder that ends without
        releasing it leaves it abandoned, and the next one takes it. */
    HANDLE createOwnershipMutex (const juce::String& path)
    {
        // Object names may not hold backslashes past the namespace.
        const auto name = "Global\\KVX-520-HID-" + path.toLowerCase().replaceCharacter ('\\', '/');
        return CreateMutexW (nullptr, FALSE, name.toWideCharPointer());
    }

    void explainOpenFailure (const juce::String& path)
    {
        std::cerr << "cannot open the controller at " << path;
        if (const auto* why = hid_error (nullptr))
            std::cerr << ": " << fromWide (why);
        std::cerr << std::endl;
    }
}

//==============================================================================
/** A message-only window of the message thread that receives the HID class's arrival and
    removal notifications. */
class DeviceNotificationWindow
{
public:
    explicit DeviceNotificationWindow (std::function<void()> onChange)
        : m_onChange (std::move (onChange))
    {
        const auto instance = GetModuleHandleW (nullptr);
        registerClass (instance);
        m_window = CreateWindowExW (0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (m_window == nullptr)
            return;
        SetWindowLongPtrW (m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (this));

        DEV_BROADCAST_DEVICEINTERFACE_W filter {};
        filter.dbcc_size = sizeof (filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = hidInterfaceClass;
        m_notification = RegisterDeviceNotificationW (m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    ~DeviceNotificationWindow()
    {
        if (m_notification != nullptr)
            UnregisterDeviceNotification (m_notification);
        if (m_window != nullptr)
        {
            SetWindowLongPtrW (m_window, GWLP_USERDATA, 0);
            DestroyWindow (m_window);
        }
    }

    /** False when no notifications can be had; the caller then compares lists now and then. */
    bool isListening() const { return m_window != nullptr && m_notification != nullptr; }

private:
    static constexpr const wchar_t* className = L"KvxHidDeviceNotifications";

    static void registerClass (HINSTANCE instance)
    {
        static std::once_flag once;
        std::call_once (once, [instance]
        {
            WNDCLASSEXW windowClass {};
            windowClass.cbSize = sizeof (windowClass);
            windowClass.lpfnWndProc = windowProc;
            windowClass.hInstance = instance;
            windowClass.lpszClassName = className;
            RegisterClassExW (&windowClass);
        });
    }

    static LRESULT CALLBACK windowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE))
        {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*> (lParam);
            auto* self = reinterpret_cast<DeviceNotificationWindow*> (GetWindowLongPtrW (window, GWLP_USERDATA));
            if (self != nullptr && header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            {
                // Handled after this message returns: the list is read again then, and a
                // listener may do anything, including stopping the notifications.
                juce::MessageManager::callAsync ([weak = std::weak_ptr<std::function<void()>> (self->m_alive)]
                {
                    if (auto alive = weak.lock())
                        (*alive)();
                });
            }
            return TRUE;
        }
        return DefWindowProcW (window, message, wParam, lParam);
    }

    std::function<void()> m_onChange;
    std::shared_ptr<std::function<void()>> m_alive = std::make_shared<std::function<void()>> ([this] { m_onChange(); });
    HWND m_window = nullptr;
    HDEVNOTIFY m_notification = nullptr;
};

namespace
{
    class PollTimer : public juce::Timer
    {
    public:
        explicit PollTimer (std::function<void()> fn) : m_fn (std::move (fn)) {}
        void timerCallback() override { m_fn(); }
    private:
        std::function<void()> m_fn;
    };

    constexpr int pollIntervalMs = 1000;
}

struct HidPlatformHidapi::Core
{
    std::mutex lock;
    Listener* listener = nullptr;
    uint64_t listenerGeneration = 0;
    uint64_t nextOpenGeneration = 0;
    std::map<juce::String, std::shared_ptr<OpenDevice>> open;
    std::set<juce::String> lockedElsewhere;

    // Message thread only.
    std::unique_ptr<DeviceNotificationWindow> notifications;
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

HidPlatformHidapi::ListChange HidPlatformHidapi::compareDeviceLists (const std::vector<DeviceInfo>& before,
                                                                     const std::vector<DeviceInfo>& now)
{
    auto find = [] (const std::vector<DeviceInfo>& list, const juce::String& path) -> const DeviceInfo*
    {
        for (const auto& d : list)
            if (d.path.equalsIgnoreCase (path))
                return &d;
        return nullptr;
    };
    auto listed = [] (const std::vector<juce::String>& paths, const juce::String& path)
    {
        return std::any_of (paths.begin(), paths.end(), [&path] (const juce::String& p) { return p.equalsIgnoreCase (path); });
    };

    ListChange change;
    for (const auto& old : before)
    {
        const auto* still = find (now, old.path);
        // Same path but another identity: one device went and another took its place.
        if (still == nullptr || still->vendorId != old.vendorId || still->productId != old.productId
            || still->location != old.location)
            change.removed.push_back (old.path);
    }
    for (const auto& device : now)
        if (find (before, device.path) == nullptr || listed (change.removed, device.path))
            change.added.push_back (device);
    return change;
}

void HidPlatformHidapi::sortAndDeduplicate (std::vector<DeviceInfo>& devices)
{
    std::vector<DeviceInfo> unique;
    for (auto& device : devices)
    {
        const bool seen = std::any_of (unique.begin(), unique.end(),
                                       [&device] (const DeviceInfo& d) { return d.path.equalsIgnoreCase (device.path); });
        if (! seen)
            unique.push_back (std::move (device));
    }
    std::stable_sort (unique.begin(), unique.end(), [] (const DeviceInfo& a, const DeviceInfo& b)
    {
        if (a.location != b.location)
            return a.location < b.location;
        return a.path.compareIgnoreCase (b.path) < 0;
    });
    devices = std::move (unique);
}

//==============================================================================
std::unique_ptr<HidPlatform> HidPlatformHidapi::create()
{
    if (hid_init() != 0)
    {
        std::cerr << "HID access: hidapi could not start";
        if (const auto* why = hid_error (nullptr))
            std::cerr << ": " << fromWide (why);
        std::cerr << std::endl;
        return nullptr;
    }
    return std::unique_ptr<HidPlatform> (new HidPlatformHidapi());
}

HidPlatformHidapi::HidPlatformHidapi()
    : m_core (std::make_shared<Core>())
{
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
}

//==============================================================================
std::vector<HidPlatform::DeviceInfo> HidPlatformHidapi::getDevices()
{
    const auto locations = portLocations();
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

        // The port's location path follows the USB topology, so it gives a stable order; the
        // device path (which holds the instance, not the port) stands in without one.
        const auto found = locations.find (pathKey (device.path));
        device.location = found != locations.end() ? found->second : device.path;
        devices.push_back (device);
    }
    hid_free_enumeration (list);

    sortAndDeduplicate (devices);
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
        m_core->notifications.reset();
        m_core->poller.reset();
        m_core->known.clear();
        return;
    }

    if (! starting)
        return;

    m_core->known = getDevices();

    // Arrivals for what is there already come from the message loop, like every other event.
    for (const auto& device : m_core->known)
    {
        HidListenerPost::toMessageThread (std::weak_ptr<Core> (m_core),
                                          [generation] (Core& core) { return core.listenerGeneration == generation; },
                                          [device] (Listener& listener) { listener.hidDeviceArrived (device); });
    }

    // A notification says only that some HID interface came or went: the list is read again
    // and compared, which also folds bursts of notifications into one change.
    auto compareNow = [this]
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
    };

    m_core->notifications = std::make_unique<DeviceNotificationWindow> (compareNow);
    if (m_core->notifications->isListening())
        return;

    m_core->notifications.reset();
    m_core->poller = std::make_unique<PollTimer> (compareNow);
    m_core->poller->startTimer (pollIntervalMs);
}

//==============================================================================
bool HidPlatformHidapi::openDevice (const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        if (m_core->open.count (path) != 0)
            return true;
    }

    const HANDLE ownership = createOwnershipMutex (path);
    if (ownership == nullptr)
    {
        std::cerr << "cannot open the controller at " << path << ": no device lock (error "
                  << (int) GetLastError() << ")" << std::endl;
        return false;
    }
    const DWORD waited = WaitForSingleObject (ownership, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
    {
        CloseHandle (ownership);
        HidTrace::write (("the controller at " + path + " is in use by another updater (its device lock is held)").toRawUTF8());
        const std::lock_guard<std::mutex> sl (m_core->lock);
        m_core->lockedElsewhere.insert (path);
        return false;
    }
    auto releaseOwnership = [ownership] { ReleaseMutex (ownership); CloseHandle (ownership); };

    auto* readHandle = hid_open_path (path.toRawUTF8());
    if (readHandle == nullptr)
    {
        explainOpenFailure (path);
        releaseOwnership();
        return false;
    }
    auto* writeHandle = hid_open_path (path.toRawUTF8());
    if (writeHandle == nullptr)
    {
        explainOpenFailure (path);
        hid_close (readHandle);
        releaseOwnership();
        return false;
    }

    auto device = std::make_shared<OpenDevice>();
    device->readHandle = readHandle;
    device->writeHandle = writeHandle;
    device->ownership = ownership;
    {
        const std::lock_guard<std::mutex> sl (m_core->lock);
        device->generation = ++m_core->nextOpenGeneration;
        m_core->open[path] = device;
        m_core->lockedElsewhere.erase (path);
    }

    device->reader = std::thread ([weak = std::weak_ptr<Core> (m_core), device, path]
    {
        HidReadLoop::Calls calls;
        calls.read = [&] (unsigned char* buffer, size_t size, int timeoutMs)
        {
            return hid_read_timeout (device->readHandle, buffer, size, timeoutMs);
        };
        calls.describeError = [&]
        {
            const auto why = fromWide (hid_error (device->readHandle));
            return why.isNotEmpty() ? why : juce::String ("no reason given");
        };
        calls.trace = [] (const juce::String& text) { HidTrace::write (text.toRawUTF8()); };
        calls.deliver = [weak, path, generation = device->generation] (const unsigned char* data, size_t length)
        {
            uint64_t sequence = 0;
            if (auto core = weak.lock())
                sequence = core->receive (path, generation, data, length);

            HidListenerPost::inputReport (weak, path, generation, data, length, sequence);
        };

        // A removal ends this loop through closeDevice (the notification reports it); a failed
        // read alone never does.
        HidReadLoop::run (calls, device->stopReading, path);
    });
    return true;
}

bool HidPlatformHidapi::isLockedElsewhere (const juce::String& path)
{
    const std::lock_guard<std::mutex> sl (m_core->lock);
    return m_core->lockedElsewhere.count (path) != 0;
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

    device->stopReading = true;
    if (device->reader.joinable())
        device->reader.join();

    hid_close (device->readHandle);
    device->readHandle = nullptr;

    const std::lock_guard<std::mutex> wl (device->writeLock);
    device->closed = true;
    hid_close (device->writeHandle);
    device->writeHandle = nullptr;

    ReleaseMutex (device->ownership);
    CloseHandle (device->ownership);
    device->ownership = nullptr;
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

    // Report ID 0: the controller has no numbered reports. Windows pads the buffer to the
    // device's output report length.
    const auto framed = frameOutputReport (data, length);
    const std::lock_guard<std::mutex> wl (device->writeLock);
    if (device->closed || device->writeHandle == nullptr)
        return false;
    return hid_write (device->writeHandle, framed.data(), framed.size()) == (int) framed.size();
}
