/*
    What the update worker needs of the object that owns it: a place to post statuses and
    progress, and whether an update is being shown. The window's main component implements it;
    so does the command-line updater.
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
};
