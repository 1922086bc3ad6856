/*
    The look of the language list: every item names a language in that language, so each is
    drawn while the process-wide fallback typeface is the typeface of the language it names;
    the highlighted item gets a fixed dark navy background.
*/
#pragma once

#include "UpdaterLookAndFeel.h"

class LangLookAndFeel : public UpdaterLookAndFeel
{
public:
    LangLookAndFeel();
    ~LangLookAndFeel() override;

    /** Needs the text loader whenever a non-separator item is drawn. The fallback typeface name
        is the same after the call as before it. */
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    /** The closed box's font: the toolkit's, in the typeface of the language it shows (the
        default typeface here is cut for every script at once and draws Latin names small). */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** The locale index (0 … 11) whose language name equals text ignoring case, or -1. */
    static int findLanguageOf (const juce::String& text);

    /** The fixed background of the highlighted item. */
    static const juce::Colour highlightColour;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LangLookAndFeel)
};
