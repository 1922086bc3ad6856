/*
    A lock that keeps the computer from sleeping, suspending or shutting down while an update
    runs: a controller whose power goes away halfway through its flash may not start again.
    Where the system offers no such lock, the update goes on without one.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class SleepInhibitor
{
public:
    using Trace = std::function<void (const juce::String& text)>;

    /** Takes the lock at once. When it cannot be had, one line through trace says why. */
    explicit SleepInhibitor (Trace trace);
    /** Releases the lock, if it is still held. */
    ~SleepInhibitor();

    /** Lets the system sleep and shut down again. */
    void release();

    bool isHeld() const noexcept;

    /** What the lock is taken for, and the names the system shows for it. */
    static constexpr const char* what = "sleep:shutdown:idle";
    static constexpr const char* who = "KVX-520 updater";
    static constexpr const char* why = "Updating the controller's firmware";
    static constexpr const char* mode = "block";

private:
    Trace m_trace;
    int m_handle = -1;   // the platform's handle of the lock; -1 for none

    SleepInhibitor (const SleepInhibitor&) = delete;
    SleepInhibitor& operator= (const SleepInhibitor&) = delete;
};
