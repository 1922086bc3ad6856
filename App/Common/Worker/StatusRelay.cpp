/*
    The status relay. Unlike the window, which keeps only the latest pending status, it queues
    every post: a front end that prints each step must not lose the "updating" that is followed
    at once by a final status.
*/
#include "StatusRelay.h"

StatusRelay::StatusRelay()
    : m_status (UPDATER_STATUS_SELECT_LANGUAGE),
      m_progress (0.0)
{
}

StatusRelay::~StatusRelay()
{
    cancelPendingUpdate();
}

void StatusRelay::setUpdateStatus (UpdaterStatus_t status)
{
    const juce::ScopedLock sl (m_lock);
    if (isSetAsideWhenPosted (status, m_pending.empty() ? UPDATER_STATUS_NONE : m_pending.back(), m_runStarted.load()))
    {
        ++m_setAside;
        return;
    }
    m_pending.push_back (status);
    triggerAsyncUpdate();
}

void StatusRelay::setUpdateStatus (bool succeeded)
{
    setUpdateStatus (succeeded ? UPDATER_STATUS_COMPLETE : UPDATER_STATUS_FAILED);
}

void StatusRelay::setProgress (double fraction)
{
    m_progress.store (fraction);
}

bool StatusRelay::isUpdateState()
{
    return m_status.load() == UPDATER_STATUS_UPDATING;
}

void StatusRelay::runStarting()
{
    m_runStarted = true;
}

void StatusRelay::showStatus (UpdaterStatus_t status)
{
    m_status = status;
    m_runStarted = false;
}

void StatusRelay::handleAsyncUpdate()
{
    for (;;)
    {
        UpdaterStatus_t next;
        {
            const juce::ScopedLock sl (m_lock);
            if (m_pending.empty())
                return;
            next = m_pending.front();
            m_pending.pop_front();
        }

        if (! takesPlaceOf (next, m_status.load()))
        {
            ++m_setAside;
            continue;
        }

        m_status = next;
        m_history.push_back (next);
        if (onStatusApplied != nullptr)
            onStatusApplied (next);
    }
}
