/*
    What a user can do when the controller is not found, in the words of this system: where to
    look and what to try (the udev rule on Linux; a USB port and Device Manager on Windows).
*/
#pragma once

#include <juce_core/juce_core.h>

namespace HidAdvice
{
    /** Said after "controller not connected: …" when a real controller was looked for. */
    juce::String whenNotFound();
}
