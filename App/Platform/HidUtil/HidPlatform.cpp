/*
    The platform factory: which HidPlatform backend HidUtil gets. The real one unless a front end
    installed the controller emulator; which backend is the real one the build decides.
*/
#include "HidPlatform.h"

#include <mutex>

namespace
{
    std::mutex factoryLock;
    HidPlatform::Factory& currentFactory()
    {
        static HidPlatform::Factory factory;
        return factory;
    }
}

void HidPlatform::setFactory (Factory factory)
{
    const std::lock_guard<std::mutex> sl (factoryLock);
    currentFactory() = std::move (factory);
}

std::unique_ptr<HidPlatform> HidPlatform::create()
{
    Factory factory;
    {
        const std::lock_guard<std::mutex> sl (factoryLock);
        factory = currentFactory();
    }

    if (factory)
        return factory();
    return createDefault();
}

const char* HidPlatform::accessName (Access access)
{
    switch (access)
    {
        case Access::ok:               return "ok";
        case Access::permissionDenied: return "permission-denied";
        case Access::inUse:            return "in-use";
    }
    return "ok";
}
