/*
    An owner for the update worker outside the window: statuses posted from any thread are
    applied, in order, on the message thread; progress is handed over atomically. The
    command-line updater and the worker's tests use it in place of the main component.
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
    /** The status applied last, on the message thread. */
    UpdaterStatus_t getStatus() const { return m_status; }
    /** Sets the shown status directly (the front end's own screens); message thread. */
    void showStatus (UpdaterStatus_t status);
    /** Every status applied so far, in order; message thread. */
    const std::vector<UpdaterStatus_t>& getHistory() const { return m_history; }

    /** The last progress the worker stored, 0.0 to 1.0; any thread. */
    double getProgress() const { return m_progress.load(); }

    /** Called on the message thread after each posted status has been applied. */
    std::function<void (UpdaterStatus_t)> onStatusApplied;

    /** Applies what is pending now instead of waiting for the message loop; message thread. */
    void applyPending() { handleAsyncUpdate(); }

private:
    void handleAsyncUpdate() override;

    juce::CriticalSection m_lock;
    std::deque<UpdaterStatus_t> m_pending;   // guarded by m_lock
    UpdaterStatus_t m_status;                // message thread only
    std::vector<UpdaterStatus_t> m_history;  // message thread only
    std::atomic<double> m_progress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusRelay)
};
