/*
    The desktop's scale hints on Windows: only the owner's KVX_UPDATER_SCALE. The toolkit itself
    follows each monitor's scale there (the program is per-monitor DPI aware), so the desktop
    has nothing more to add.
*/
#include "DesktopScale.h"

#include <cstdlib>

DesktopScaleHints DesktopScale::readHints()
{
    DesktopScaleHints hints;
    if (const char* value = std::getenv ("KVX_UPDATER_SCALE"))
        hints.overrideScale = juce::String::fromUTF8 (value);
    return hints;
}
