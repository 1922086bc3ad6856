/*
    Sees every HID report as it passes HidUtil, for the wire log that support asks for when an
    update fails. Called from two threads: sent reports on the worker, received ones on the thread
    that received them (a backend's reader thread, the emulator's clock), at the moment they
    arrived and before anyone is woken by them; an implementation must be safe for that.
*/
#pragma once

#include <cstddef>

class HidWireTap
{
public:
    virtual ~HidWireTap() = default;
    /** After each output report that reached the platform: the bytes as the caller gave them
        (no report-ID byte), and whether the platform sent it. Refused calls (null data, zero
        length, no device held) send nothing and are not reported. */
    virtual void reportSent (const unsigned char* data, size_t length, bool ok) = 0;
    /** For each input report of the held device, before it is cut to 64 bytes; on the thread
        that received it. */
    virtual void reportReceived (const unsigned char* data, size_t length) = 0;
};
