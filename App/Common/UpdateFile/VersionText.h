/*
    How a decimal version is shown: 215 is "2.15". The update file holds three decimal digits,
    the controller a BCD release number that HidUtil turns into the same decimal form; the
    window, the tools and the report all show it by this one rule.
*/
#pragma once

#include <juce_core/juce_core.h>

namespace VersionText
{
    /** The part before the point: 2 for 215. */
    constexpr int majorPart (int version) { return version / 100; }
    /** The part after the point, shown with two digits: 15 for 215, 7 (shown "07") for 207. */
    constexpr int minorPart (int version) { return version % 100; }

    /** "2.15" for 215; a negative value as the plain number. */
    inline juce::String format (int version)
    {
        if (version < 0)
            return juce::String (version);
        return juce::String (majorPart (version)) + "." + juce::String (minorPart (version)).paddedLeft ('0', 2);
    }
}
