/*
    The real backend on Windows: hidapi's Windows backend, with device-interface notifications
    for arrivals and removals.
*/
#include "HidPlatformHidapi_windows.h"

std::unique_ptr<HidPlatform> HidPlatform::createDefault()
{
    return HidPlatformHidapi::create();
}
