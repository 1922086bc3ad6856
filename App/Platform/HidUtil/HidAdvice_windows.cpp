/*
 * Points a Windows user to the USB port and Device Manager.
 */
#include "HidAdvice.h"

juce::String HidAdvice::whenNotFound()
{
    return "if it is plugged in, try another USB port, and see whether Device Manager lists it under "
           "Human Interface Devices";
}
