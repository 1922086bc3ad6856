/*
    An owner for the update worker outside the window: statuses posted from any thread are
    applied, in order, on the message thread; progress is handed over atomically. The
    command-line updater and the worker's tests use it in place of the main component.

    Each status is judged by the owners' rules (UpdaterOwner) as the window judges it: when
    posted, against the one posted before it and from the worker's start on, and when applied,
    against the one shown. A device status never replaces the worker's updating or final status,
    nor is one posted after the worker's start shown. Only showStatus() starts over.
*/
#pragma once

#include "UpdaterOwner.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <vector>

class StatusRelay : public UpdaterOwner,
                    private juce::AsyncUpdater
{
public:
    StatusRelay();
    ~StatusRelay() override;

    //==============================================================================
    void setUpdateStatus (UpdaterStatus_t status) override;
    void setUpdateStatus (bool succeeded) override;
    void setProgress (double fraction) override;
    bool isUpdateState() override;
    void runStarting() override;

    //==============================================================================
    /** The status applied last; any thread. */
    UpdaterStatus_t getStatus() const { return m_status.load(); }
    /** Sets the shown status directly (the front end's own screens) and forgets any run
        started before; message thread. */
    void showStatus (UpdaterStatus_t status);
    /** Every status applied so far, in order (the device statuses that were set aside are not
        among them); message thread. */
    const std::vector<UpdaterStatus_t>& getHistory() const { return m_history; }

    /** The last progress the worker stored, 0.0 to 1.0; any thread. */
    double getProgress() const { return m_progress.load(); }

    /** Called on the message thread after each posted status has been applied. */
    std::function<void (UpdaterStatus_t)> onStatusApplied;

    /** Applies what is pending now instead of waiting for the message loop; message thread. */
    void applyPending() { handleAsyncUpdate(); }

    /** How many posted statuses the rules set aside (a device status while the worker's
        stood); any thread. */
    int getSetAsideCount() const { return m_setAside.load(); }

private:
    void handleAsyncUpdate() override;

    juce::CriticalSection m_lock;
    std::deque<UpdaterStatus_t> m_pending;   // guarded by m_lock
    std::atomic<UpdaterStatus_t> m_status;   // written on the message thread; read anywhere
    std::vector<UpdaterStatus_t> m_history;  // message thread only
    std::atomic<double> m_progress;
    std::atomic<bool> m_runStarted { false };   // written on the message thread; read by posts
    std::atomic<int> m_setAside { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusRelay)
};
