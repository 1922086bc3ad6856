/*
    Puts a wire tap on the device link for the life of the object and takes it off afterwards,
    also when the test ends early on a failed ASSERT (a tap left on would be called after the test
    that owned it is gone). Header only: for the tests that link the device link.
*/
#pragma once

#include "HidUtil.h"

namespace testkit
{
    class ScopedWireTap
    {
    public:
        explicit ScopedWireTap (HidWireTap* tap) { HidUtil::setWireTap (tap); }
        ~ScopedWireTap() { HidUtil::setWireTap (nullptr); }

        ScopedWireTap (const ScopedWireTap&) = delete;
        ScopedWireTap& operator= (const ScopedWireTap&) = delete;
    };
}
