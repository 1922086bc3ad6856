/*
    The machine-wide lock that keeps a second updater off a controller on Windows, whichever user
    of the computer starts it (fast user switching, a remote session): a named mutex in the
    Global\ namespace, made with a security descriptor that lets every interactive user wait on
    it. A lock that the caller may not open at all (made by another user with a closed
    descriptor) is held by someone else just the same.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class DeviceLock
{
public:
    enum class Outcome { held, heldElsewhere, failed };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        std::function<void()> release;   // set when held: lets the lock go (once)
        juce::String detail;             // how it is held elsewhere, or why it failed
    };

    /** Who may do what with the lock: the system and administrators everything, every
        interactive user (S-1-5-4) wait on it (SYNCHRONIZE, 0x00100000) and release it
        (MUTEX_MODIFY_STATE, 1); nobody's access is inherited. At medium integrity, so that a
        lock an elevated updater made is open to a normal one too. */
    static constexpr const wchar_t* securityDescriptor = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;IU)S:(ML;;NW;;;ME)";

    /** The lock's name for the device at path: one name per device whatever the spelling. */
    static juce::String nameFor (const juce::String& devicePath);

    /** Takes the lock of that name without waiting. */
    static Result take (const juce::String& name);
};
