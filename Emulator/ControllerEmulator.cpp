/*
    Installs the virtual bus as the platform factory and remembers the controller it made.
*/
#include "ControllerEmulator.h"
#include "VirtualHidBus.h"

#include <mutex>

namespace
{
    // The parsed options travel inside a factory closure, and each bus it makes leaves a shared
    // reference to its model 0 here for getLastModel() to hand out.
    std::mutex lastModelLock;
    std::shared_ptr<ControllerModel> lastModel;

    void setLastModel (std::shared_ptr<ControllerModel> model)
    {
        const std::lock_guard<std::mutex> sl (lastModelLock);
        // Dropping the last reference to the previous model joins its clock thread here.
        lastModel = std::move (model);
    }
}

bool ControllerEmulator::install (const juce::String& options, juce::String& error, ReceivedImages received)
{
    EmulatorOptions parsed;
    if (! EmulatorOptions::parse (options, parsed, error))
        return false;
    parsed.keepReceivedImages = received == ReceivedImages::kept;

    // Captured by copy, as the factory runs after parsed has gone out of scope.
    HidPlatform::setFactory ([parsed]() -> std::unique_ptr<HidPlatform>
    {
        auto bus = std::make_unique<VirtualHidBus> (parsed);
        setLastModel (bus->getModel (0));
        return bus;
    });
    return true;
}

void ControllerEmulator::uninstall()
{
    HidPlatform::setFactory (nullptr);
    setLastModel (nullptr);
}

std::shared_ptr<ControllerModel> ControllerEmulator::getLastModel()
{
    // The pointer is copied under the lock, as a factory call on another thread could be replacing
    // it.
    const std::lock_guard<std::mutex> sl (lastModelLock);
    return lastModel;
}
