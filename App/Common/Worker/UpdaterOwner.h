/*
    What the update worker needs of the object that owns it: a place to post statuses and
    progress, and whether an update is being shown. The window's main component implements it;
    so does the command-line updater. Beside the status list, the rules of which posted status
    is shown, that every owner follows.
*/
#pragma once

class UpdaterOwner
{
public:
    enum UpdaterStatus_t
    {
        UPDATER_STATUS_NONE = -1,
        UPDATER_STATUS_SELECT_LANGUAGE = 0,
        UPDATER_STATUS_NOT_CONNECTED = 1,
        UPDATER_STATUS_CONNECTED = 2,
        UPDATER_STATUS_UPDATING = 3,
        UPDATER_STATUS_COMPLETE = 4,
        UPDATER_STATUS_FAILED = 5
    };

    virtual ~UpdaterOwner() = default;

    /** Callable from any thread; posts the status and returns at once. */
    virtual void setUpdateStatus (UpdaterStatus_t status) = 0;
    /** true posts UPDATER_STATUS_COMPLETE, false UPDATER_STATUS_FAILED. */
    virtual void setUpdateStatus (bool succeeded) = 0;
    /** Called from the worker thread; the fraction 0.0 to 1.0 the progress bar shows. */
    virtual void setProgress (double fraction) = 0;
    /** Called on the message thread; true exactly while UPDATER_STATUS_UPDATING is shown. */
    virtual bool isUpdateState() = 0;
    /** Start: the worker's startUpdate calls it on the message thread before its thread starts.
        From here on the run's statuses alone decide the screen (see isSetAsideWhenPosted). */
    virtual void runStarting() {}

    //==============================================================================
    /** Connected and not connected: what the device callbacks post. */
    static bool isDeviceStatus (int status)
    {
        return status == UPDATER_STATUS_CONNECTED || status == UPDATER_STATUS_NOT_CONNECTED;
    }
    /** Updating, complete and failed: what the worker posts. */
    static bool isWorkerStatus (int status)
    {
        return status == UPDATER_STATUS_UPDATING || isFinalStatus (status);
    }
    /** Complete and failed: the run's result. */
    static bool isFinalStatus (int status)
    {
        return status == UPDATER_STATUS_COMPLETE || status == UPDATER_STATUS_FAILED;
    }

    /** Whether a posted status takes the place of the standing one (the status shown, or one
        posted earlier that is still to be shown; UPDATER_STATUS_NONE for none): a final status
        stands for good, and a device status never displaces the worker's. The device callbacks
        decide to post by the shown status on their own, so one of them can post an arrival just
        after the worker's result (a controller that restarts after the update) or just before
        its updating status. */
    static bool takesPlaceOf (int posted, int standing)
    {
        if (isFinalStatus (standing))
            return false;
        return ! (isDeviceStatus (posted) && isWorkerStatus (standing));
    }
    /** Whether a status is set aside as it is posted, pending being the status posted before it
        and still to be shown (UPDATER_STATUS_NONE for none): when it would not take that one's
        place, and a device status posted after Start, since from there on the run's statuses
        alone decide. What passes is judged once more against the shown status when applied. */
    static bool isSetAsideWhenPosted (int posted, int pending, bool runStarted)
    {
        return ! takesPlaceOf (posted, pending) || (runStarted && isDeviceStatus (posted));
    }
};
