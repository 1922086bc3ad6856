/*
 * Tells a Linux user to check access to the hidraw device.
 */
#include "HidAdvice.h"

juce::String HidAdvice::whenNotFound()
{
    return "if it is plugged in, check that you may open its hidraw device (see the udev rule in the README)";
}
