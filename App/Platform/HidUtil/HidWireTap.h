/*
    Sees every HID report as it passes HidUtil, for the wire log that support asks for when an
    update fails. Called from two threads: sent reports on the worker, received on the message
    thread; an implementation must be safe for that.
*/
#pragma once

#include <cstddef>

class HidWireTap
{
public:
    virtual ~HidWireTap() = default;
    virtual void reportSent (const unsigned char* data, size_t length, bool ok) = 0;
    virtual void reportReceived (const unsigned char* data, size_t length) = 0;
};
