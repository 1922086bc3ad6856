/*
    How much larger than its designed 426 x 176 pixels the window is drawn: the scale the desktop
    asks for, read from the places Linux desktops keep it, in the order GTK applies them, or the
    owner's own choice in KVX_UPDATER_SCALE. The window is laid out in its designed units and the
    toolkit draws it at the physical size, so text and shapes stay sharp at any scale, 1.25 and
    1.5 included.

    choose() is the rule alone, the same on every platform; readHints() is the platform's part
    (DesktopScale_linux.cpp reads the environment, the XSETTINGS of the X display and its
    resources).
*/
#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** What the desktop says about its scale; empty or 0 where it says nothing. */
struct DesktopScaleHints
{
    juce::String overrideScale;     // KVX_UPDATER_SCALE: the owner's choice, a number
    juce::String gdkScale;          // GDK_SCALE: the integer window scale
    juce::String gdkDpiScale;       // GDK_DPI_SCALE: a factor on the text resolution
    int xsettingsWindowScale = 0;   // XSETTINGS Gdk/WindowScalingFactor
    int xsettingsUnscaledDpi = 0;   // XSETTINGS Gdk/UnscaledDPI, in 1024ths of a dot per inch
    int xsettingsDpi = 0;           // XSETTINGS Xft/DPI, in 1024ths of a dot per inch
    juce::String resourceDpi;       // Xft.dpi of the X resources (xrdb)
};

/** The scale chosen, where it came from, and what was wrong with a hint that was ignored. */
struct DesktopScaleChoice
{
    double scale = 1.0;
    bool fromHints = false;         // false: no hint at all, the toolkit's own guess stands
    juce::String source;            // e.g. "GDK_SCALE=2", for the trace
    juce::String warning;           // e.g. a KVX_UPDATER_SCALE that is not a number; empty if none
};

class DesktopScale
{
public:
    /** The override's range; a desktop hint below 1 leaves the window at its designed size. */
    static constexpr double minimumScale = 0.5;
    static constexpr double maximumScale = 4.0;
    /** The resolution that the designed sizes are meant for. */
    static constexpr double designDpi = 96.0;

    /** The rule:
        1. KVX_UPDATER_SCALE, a number from 0.5 to 4, wins;
        2. the window scale: GDK_SCALE (an integer of 1 or more), else XSETTINGS
           Gdk/WindowScalingFactor, else 1;
        3. the text resolution: XSETTINGS Gdk/UnscaledDPI, else XSETTINGS Xft/DPI (which a
           desktop that sets the window scale has multiplied by it), else Xft.dpi of the X
           resources, else 96; times GDK_DPI_SCALE;
        4. the scale is the window scale times the resolution over 96, from 1 to 4. */
    static DesktopScaleChoice choose (const DesktopScaleHints& hints);

    /** The hints of the desktop this program runs on (the platform's part). */
    static DesktopScaleHints readHints();

    /** The integer settings of an XSETTINGS property (_XSETTINGS_SETTINGS), by name; strings
        and colours are skipped. Empty for a property that is cut short or malformed. */
    static std::map<juce::String, int> parseXSettings (const void* data, size_t size);

    /** The value of a resource in the X resource text (one "name:\tvalue" a line), or empty. */
    static juce::String findResource (const juce::String& resources, const juce::String& name);
};
