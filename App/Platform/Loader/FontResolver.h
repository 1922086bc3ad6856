/*
    Turns the font names of the language resource (macOS typefaces that do not exist here) into
    typefaces that really hold every glyph of their language, so that no language draws
    missing-glyph boxes. The look-and-feels hand their getTypefaceForFont calls to it.
*/
#pragma once

#include <juce_graphics/juce_graphics.h>

class FontResolver
{
public:
    /** A typeface covering the script of the language whose font name the font carries, in the
        font's weight (bold or plain). The toolkit's default sans-serif font gets a typeface that
        holds every language. Null for any other name, which leaves the choice to the toolkit.
        Each typeface is loaded once and shared; safe to call from any thread. */
    static juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font);

    /** The typeface for a font name and weight, as getTypefaceForFont; null for an unknown name. */
    static juce::Typeface::Ptr getTypeface (const juce::String& fontName, bool bold);

    /** The family name of the installed font that was chosen for a font name, e.g.
        "Noto Sans CJK SC" for "Heiti SC"; empty for an unknown name. */
    static juce::String getResolvedFamily (const juce::String& fontName, bool bold);
};
