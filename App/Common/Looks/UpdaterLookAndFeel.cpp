/*
    The window's base look: colours and typeface lookup.
*/
#include "UpdaterLookAndFeel.h"
#include "FontResolver.h"

UpdaterLookAndFeel::UpdaterLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getLightColourScheme())
{
    // The menu look is drawn against black item text and white highlighted text.
    setColour (juce::PopupMenu::textColourId, juce::Colours::black);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

UpdaterLookAndFeel::~UpdaterLookAndFeel() = default;

juce::Typeface::Ptr UpdaterLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (auto typeface = FontResolver::getTypefaceForFont (font))
        return typeface;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
