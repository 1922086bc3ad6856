/*
    The desktop's scale hints on Linux: the environment, and on the X display the XSETTINGS that
    the desktop's settings daemon publishes (the property _XSETTINGS_SETTINGS of the owner of the
    selection _XSETTINGS_S<screen>) and the X resources that xrdb loads (RESOURCE_MANAGER).
    Under Wayland the program runs through XWayland, which carries the same two.
*/
#include "DesktopScale.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstdlib>

namespace
{
    juce::String environment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    void readXSettings (Display* display, DesktopScaleHints& hints)
    {
        const auto selectionName = "_XSETTINGS_S" + juce::String (DefaultScreen (display));
        const Atom selection = XInternAtom (display, selectionName.toRawUTF8(), False);
        const Window owner = XGetSelectionOwner (display, selection);
        if (owner == None)
            return;

        const Atom property = XInternAtom (display, "_XSETTINGS_SETTINGS", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (display, owner, property, 0, LONG_MAX / 4, False, property,
                                &type, &format, &items, &after, &data) != Success)
            return;
        if (data != nullptr && type == property && format == 8)
        {
            const auto settings = DesktopScale::parseXSettings (data, (size_t) items);
            auto get = [&] (const char* name) { auto it = settings.find (name); return it != settings.end() ? it->second : 0; };
            hints.xsettingsWindowScale = get ("Gdk/WindowScalingFactor");
            hints.xsettingsUnscaledDpi = get ("Gdk/UnscaledDPI");
            hints.xsettingsDpi = get ("Xft/DPI");
        }
        if (data != nullptr)
            XFree (data);
    }
}

DesktopScaleHints DesktopScale::readHints()
{
    DesktopScaleHints hints;
    hints.overrideScale = environment ("KVX_UPDATER_SCALE");
    hints.gdkScale = environment ("GDK_SCALE");
    hints.gdkDpiScale = environment ("GDK_DPI_SCALE");

    // A connection of our own for a moment: the toolkit's is not ours to use.
    if (Display* display = XOpenDisplay (nullptr))
    {
        readXSettings (display, hints);
        if (const char* resources = XResourceManagerString (display))
            hints.resourceDpi = findResource (juce::String::fromUTF8 (resources), "Xft.dpi");
        XCloseDisplay (display);
    }
    return hints;
}
