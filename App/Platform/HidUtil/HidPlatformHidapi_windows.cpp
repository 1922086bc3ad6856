/*
    What the hidapi backend does on Windows alone: each device's USB port location from the
    configuration manager, the machine-wide lock that keeps two updaters off one controller
    (DeviceLock_windows), and arrival/removal from device-interface notifications for the HID class,
    received by a message-only window that the message loop serves.
*/
#include "HidPlatformHidapi_windows.h"
#include "DeviceLock_windows.h"

#include <juce_events/juce_events.h>

#include <hidapi.h>

#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>
extern "C"   // MinGW's HID headers declare C functions without saying so
{
#include <hidsdi.h>
#include <hidpi.h>
}

#include <iostream>
#include <map>
#include <mutex>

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

//==============================================================================
int HidapiBackend::comparePaths (const juce::String& a, const juce::String& b)
{
    return a.compareIgnoreCase (b);
}

std::unique_ptr<HidPlatform> HidPlatformHidapi::create()
{
    if (! startHidapi())
        return nullptr;
    return std::unique_ptr<HidPlatform> (new HidPlatformHidapi());
}

HidPlatformHidapi::HidPlatformHidapi()
    : HidapiBackend (hidapiCalls())
{
}

HidPlatformHidapi::~HidPlatformHidapi()
{
    stopAndCloseAll();
}

//==============================================================================
void HidPlatformHidapi::locate (std::vector<DeviceInfo>& devices)
{
    // The port's location path follows the USB topology, so it gives a stable order; the
    // device path (which holds the instance, not the port) stands in without one.
    const auto locations = portLocations();
    for (auto& device : devices)
    {
        const auto found = locations.find (pathKey (device.path));
        if (found != locations.end())
            device.location = found->second;
    }
}

std::function<void()> HidPlatformHidapi::claim (const juce::String& path)
{
    // Another updater that held it too would have its requests and answers interleaved with
    // ours. Held by the message thread, which opens and closes devices.
    auto lock = DeviceLock::take (DeviceLock::nameFor (path));
    switch (lock.outcome)
    {
        case DeviceLock::Outcome::held:
            return std::move (lock.release);
        case DeviceLock::Outcome::heldElsewhere:
            markLockedElsewhere (path, lock.detail);
            return {};
        case DeviceLock::Outcome::failed:
            break;
    }
    std::cerr << "cannot open the controller at " << path << ": " << lock.detail << std::endl;
    return {};
}

size_t HidPlatformHidapi::outputReportLength (const juce::String& path)
{
    // Opened for nothing but its attributes, so the device's own users are not disturbed.
    const HANDLE device = CreateFileW (path.toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return 0;
    size_t length = 0;
    PHIDP_PREPARSED_DATA parsed = nullptr;
    if (HidD_GetPreparsedData (device, &parsed))
    {
        HIDP_CAPS caps {};
        if (HidP_GetCaps (parsed, &caps) == HIDP_STATUS_SUCCESS)
            length = caps.OutputReportByteLength;
        HidD_FreePreparsedData (parsed);
    }
    CloseHandle (device);
    return length;
}

void HidPlatformHidapi::explainOpenFailure (const juce::String& path)
{
    const DWORD error = GetLastError();
    std::cerr << "cannot open the controller at " << path;
    if (const auto* why = hid_error (nullptr))
        std::cerr << ": " << fromWide (why);
    std::cerr << std::endl;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        std::cerr << "hint: another program has the controller open (DJ software, or an updater of another user of "
                     "this computer); close it, or unplug the controller and plug it into another USB port" << std::endl;
}

//==============================================================================
bool HidPlatformHidapi::startWatching()
{
    m_notifications = std::make_unique<DeviceNotificationWindow> ([this] { compareWithKnown(); });
    if (m_notifications->isListening())
        return true;
    m_notifications.reset();
    return false;
}

void HidPlatformHidapi::stopWatching()
{
    m_notifications.reset();
}
