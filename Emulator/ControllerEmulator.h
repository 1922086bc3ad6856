/*
    Puts the controller emulator below HidUtil: what --emulate=OPTIONS of the command-line
    updater and the window call before the update worker is constructed.
*/
#pragma once

#include "ControllerModel.h"
#include "EmulatorOptions.h"

#include <juce_core/juce_core.h>

#include <memory>

class ControllerEmulator
{
public:
    /** What the emulated controller keeps of the images it receives: all of them (for tests
        that read them back), or nothing but their sizes and CRCs (a program's own emulator,
        which would otherwise hold a second copy of the update file). */
    enum class ReceivedImages { kept, notKept };

    /** Parses the options and makes HidPlatform::create() return a virtual bus with one emulated
        controller made from them. False, with a message naming the bad option, on a parse error;
        the platform factory is then left as it was. */
    static bool install (const juce::String& options, juce::String& error,
                         ReceivedImages received = ReceivedImages::kept);

    /** Restores the real HID backend. */
    static void uninstall();

    /** The controller of the bus that the installed factory created last, or null; stays valid
        (and readable) after the bus is gone. */
    static std::shared_ptr<ControllerModel> getLastModel();
};
