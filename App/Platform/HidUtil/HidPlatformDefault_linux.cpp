/*
    The real backend on Linux: hidapi over hidraw, with udev for arrivals and removals.
*/
#include "HidPlatformHidapi_linux.h"

std::unique_ptr<HidPlatform> HidPlatform::createDefault()
{
    return HidPlatformHidapi::create();
}
