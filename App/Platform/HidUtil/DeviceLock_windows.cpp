/*
    The per-device lock on Windows (DeviceLock_windows.h).
*/
#include "DeviceLock_windows.h"

#include <windows.h>
#include <sddl.h>

juce::String DeviceLock::nameFor (const juce::String& devicePath)
{
    // Object names may not hold backslashes past the namespace.
    return "Global\\KVX-520-HID-" + devicePath.toLowerCase().replaceCharacter ('\\', '/');
}

DeviceLock::Result DeviceLock::take (const juce::String& name)
{
    Result result;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (! ConvertStringSecurityDescriptorToSecurityDescriptorW (securityDescriptor, SDDL_REVISION_1, &descriptor, nullptr))
    {
        result.detail = "no security descriptor for the device lock (error " + juce::String ((int) GetLastError()) + ")";
        return result;
    }
    SECURITY_ATTRIBUTES attributes { sizeof (attributes), descriptor, FALSE };

    // Only the rights every user has: a lock that another user made exists with this
    // descriptor, and asking for more would be refused.
    const HANDLE lock = CreateMutexExW (&attributes, name.toWideCharPointer(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    const DWORD error = GetLastError();
    LocalFree (descriptor);
    if (lock == nullptr)
    {
        if (error == ERROR_ACCESS_DENIED)
        {
            // Made by another user's program that closed it to us: that program holds it.
            result.outcome = Outcome::heldElsewhere;
            result.detail = "its device lock belongs to another user";
        }
        else
            result.detail = "no device lock (error " + juce::String ((int) error) + ")";
        return result;
    }

    const DWORD waited = WaitForSingleObject (lock, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
    {
        CloseHandle (lock);
        result.outcome = Outcome::heldElsewhere;
        result.detail = "its device lock is held";
        return result;
    }
    // An abandoned lock was held by a program that ended without letting go: it is ours now.
    result.outcome = Outcome::held;
    result.release = [lock] { ReleaseMutex (lock); CloseHandle (lock); };
    return result;
}
