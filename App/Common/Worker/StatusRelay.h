/*
    An owner for the update worker outside the window: statuses posted from any thread are
    applied, in order, on the message thread; progress is handed over atomically. The
    command-line updater and the worker's tests use it in place of the main component.

    A device status (connected, not connected) never replaces the worker's updating or final
    status: the device callbacks look at the shown status on their own thread, so one of them
    can post an arrival just after the worker's result (a controller that restarts after the
    update) or just before its updating status. Only showStatus() starts over.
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

    //==============================================================================
    /** The status applied last; any thread. */
    UpdaterStatus_t getStatus() const { return m_status.load(); }
    /** Sets the shown status directly (the front end's own screens); message thread. */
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

    /** How many device statuses were set aside because the worker's status stood; message thread. */
    int getSetAsideCount() const { return m_setAside; }

private:
    void handleAsyncUpdate() override;

    juce::CriticalSection m_lock;
    std::deque<UpdaterStatus_t> m_pending;   // guarded by m_lock
    std::atomic<UpdaterStatus_t> m_status;   // written on the message thread; read anywhere
    std::vector<UpdaterStatus_t> m_history;  // message thread only
    std::atomic<double> m_progress;
    int m_setAside = 0;                      // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusRelay)
};
