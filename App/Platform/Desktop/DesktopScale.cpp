/*
    The desktop-scale rule and the parsers of what the desktop hands over; portable.
*/
#include "DesktopScale.h"

#include <cmath>

namespace
{
    /** A number with nothing else around it but blanks, or NaN. */
    double parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();
        // The character filter keeps out words and hex forms that strtod would accept, such as
        // "inf", "nan" or "0x10".
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.+-eE"))
            return std::nan ("");
        const char* start = trimmed.toRawUTF8();
        char* end = nullptr;
        const double value = std::strtod (start, &end);
        // The end check refuses text that is a number only at its start, such as "1.5.2"; the
        // finite check refuses an overflow such as "1e999".
        return (end != nullptr && *end == 0 && std::isfinite (value)) ? value : std::nan ("");
    }

    /** GDK_SCALE as GTK takes it: a whole number of 1 or more, else nothing (0). */
    int parseWindowScale (const juce::String& text)
    {
        const double value = parseNumber (text);
        // NaN fails these comparisons too, so unreadable text gives 0, as does a fraction such as
        // 1.5.
        return (value >= 1.0 && value <= 64.0 && value == std::floor (value)) ? (int) value : 0;
    }

    // Three decimals at most, without trailing zeros: 1.25 gives "1.25". For 100 the zeros are
    // trimmed only back to the point, then the point goes, leaving "100".
    juce::String describe (double value)
    {
        return juce::String (value, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }
}

DesktopScaleChoice DesktopScale::choose (const DesktopScaleHints& hints)
{
    DesktopScaleChoice choice;

    if (hints.overrideScale.isNotEmpty())
    {
        const double value = parseNumber (hints.overrideScale);
        // NaN fails both comparisons, so text that is no number takes the warning path. The
        // desktop's hints then decide, and the warning travels with whichever choice is returned.
        if (value >= minimumScale && value <= maximumScale)
        {
            choice.scale = value;
            choice.fromHints = true;
            choice.source = "KVX_UPDATER_SCALE=" + hints.overrideScale.trim();
            return choice;
        }
        choice.warning = "KVX_UPDATER_SCALE=" + hints.overrideScale + " is ignored: it takes a number from "
                         + describe (minimumScale) + " to " + describe (maximumScale);
    }

    juce::StringArray sources;
    int windowScale = 1;
    bool windowScaleFromXSettings = false;
    if (const int fromEnvironment = parseWindowScale (hints.gdkScale); fromEnvironment > 0)
    {
        windowScale = fromEnvironment;
        sources.add ("GDK_SCALE=" + juce::String (fromEnvironment));
    }
    else if (hints.xsettingsWindowScale > 0)
    {
        windowScale = hints.xsettingsWindowScale;
        windowScaleFromXSettings = true;
        sources.add ("Gdk/WindowScalingFactor " + juce::String (windowScale));
    }

    double dpi = designDpi;
    if (hints.xsettingsUnscaledDpi > 0)
    {
        dpi = hints.xsettingsUnscaledDpi / 1024.0;
        sources.add ("Gdk/UnscaledDPI " + describe (dpi));
    }
    else if (hints.xsettingsDpi > 0)
    {
        // Takes the window scale out again, as it is multiplied back in at the end: 196608 / 1024
        // = 192, and with a window scale of 2 from XSETTINGS that leaves 96.
        dpi = hints.xsettingsDpi / 1024.0 / (windowScaleFromXSettings ? windowScale : 1);
        sources.add ("Xft/DPI " + describe (hints.xsettingsDpi / 1024.0));
    }
    else if (const double fromResources = parseNumber (hints.resourceDpi); fromResources > 0.0)
    {
        dpi = fromResources;
        sources.add ("Xft.dpi " + describe (fromResources));
    }

    if (const double factor = parseNumber (hints.gdkDpiScale); factor > 0.0)
    {
        dpi *= factor;
        sources.add ("GDK_DPI_SCALE=" + describe (factor));
    }

    // With no usable hint fromHints stays false, though a warning about the override may be set.
    if (sources.isEmpty())
        return choice;

    choice.fromHints = true;
    // A window scale of 2 with 120 dpi gives 2 * 120 / 96 = 2.5; 72 dpi at window scale 1 would
    // give 0.75 and is raised to 1.
    choice.scale = juce::jlimit (1.0, maximumScale, windowScale * dpi / designDpi);
    choice.source = sources.joinIntoString (", ");
    return choice;
}

std::map<juce::String, int> DesktopScale::parseXSettings (const void* data, size_t size)
{
    // The XSETTINGS wire format: byte order, 3 unused, serial, count, then per setting: type
    // (0 integer, 1 string, 2 colour), 1 unused, name length (16 bits), name padded to 4,
    // last-change serial, and the value.
    std::map<juce::String, int> settings;
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (bytes == nullptr || size < 12 || bytes[0] > 1)
        return settings;
    const bool bigEndian = bytes[0] == 1;
    auto read = [&] (size_t at, int width) -> juce::uint32
    {
        juce::uint32 value = 0;
        // Does no bounds check of its own; the code around it must make sure that the bytes are
        // there before each call.
        for (int i = 0; i < width; ++i)
            value |= (juce::uint32) bytes[at + (size_t) (bigEndian ? width - 1 - i : i)] << (8 * i);
        return value;
    };
    // Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
    auto padded = [] (size_t n) { return (n + 3) & ~(size_t) 3; };

    const auto count = read (8, 4);
    size_t at = 12;
    // Collected apart from settings, which stays empty and is what every early return hands back.
    // A property that breaks off half-way thus yields nothing rather than some of its values.
    std::map<juce::String, int> found;
    for (juce::uint32 n = 0; n < count; ++n)
    {
        // The checks in this loop keep at no greater than size, so the unsigned subtraction can't
        // wrap. Here the 8 bytes cover the type, the name length and the serial of even an empty
        // name.
        if (size - at < 8)
            return settings;
        const int type = bytes[at];
        const size_t nameLength = read (at + 2, 2);
        if (size - at - 4 < padded (nameLength) + 4)
            return settings;
        const auto name = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + at + 4), (int) nameLength);
        at += 4 + padded (nameLength) + 4;

        // The length is needed for skipped types as well, since it is the only way to the next
        // setting; an unknown type therefore ends the parse.
        size_t valueLength = 0;
        if (type == 0)
            valueLength = 4;
        else if (type == 1)
        {
            if (size - at < 4)
                return settings;
            valueLength = 4 + padded (read (at, 4));
        }
        else if (type == 2)
            valueLength = 8;
        else
            return settings;

        if (size - at < valueLength)
            return settings;
        if (type == 0)
            found[name] = (int) (juce::int32) read (at, 4);
        at += valueLength;
    }
    return found;
}

juce::String DesktopScale::findResource (const juce::String& resources, const juce::String& name)
{
    for (const auto& line : juce::StringArray::fromLines (resources))
    {
        const auto colon = line.indexOfChar (':');
        // Splits at the first colon, so a value may hold further colons. The name must match
        // exactly, case included, and the first matching line wins: "Xft.dpi:\t144" gives "144".
        if (colon > 0 && line.substring (0, colon).trim() == name)
            return line.substring (colon + 1).trim();
    }
    return {};
}
