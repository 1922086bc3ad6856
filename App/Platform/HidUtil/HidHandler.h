/*
    The device link's callback interface: the three events that travel upward from the platform
    layer through HidCtrl to the update worker, always on the message thread.
*/
#pragma once

class HidHandler
{
public:
    /** The held device has gone. */
    virtual void removalCallBack() = 0;
    /** A device of the wanted type has been taken. */
    virtual void matchingCallBack() = 0;
    /** An input report from the held device has arrived. */
    virtual void inputCallBack() = 0;

protected:
    // Nobody owns a handler through this interface, so the destructor need not be virtual;
    // protected so that deleting through a HidHandler* does not compile.
    ~HidHandler() = default;
};
