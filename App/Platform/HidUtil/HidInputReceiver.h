/*
    The early road of an input report: the held device's report handed over on the thread that
    received it (a backend's reader thread, the emulator's clock), before the same report reaches
    the message thread and the HidHandler callbacks. The update worker takes its answers here,
    so that a busy message thread cannot hold back an answer the controller did send.
*/
#pragma once

#include <cstddef>
#include <cstdint>

class HidInputReceiver
{
public:
    /** An input report of the held device, cut to 64 bytes. sequence rises by one or more with
        every report the backend received, and is the one HidCtrl::getSequence gives when the
        same report reaches the message thread. Called on a thread of the backend, one call at a
        time; must return quickly and never wait for the message thread. True when the report
        was taken here: the message thread's copy may then come in a batch. */
    virtual bool hidInputReceived (const unsigned char* data, size_t length, uint64_t sequence) = 0;

protected:
    ~HidInputReceiver() = default;
};
