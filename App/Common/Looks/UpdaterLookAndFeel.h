/*
    The look every part of the window starts from: the toolkit's light scheme, the menu colours
    the language list is drawn with, and typeface lookup that maps the languages' built-in
    typeface names to installed typefaces covering their scripts. It is the default
    look-and-feel while the window exists, so texts laid out without a component (the screen's
    glyph arrangement) resolve their typefaces the same way.
*/
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class UpdaterLookAndFeel : public juce::LookAndFeel_V4
{
public:
    UpdaterLookAndFeel();
    ~UpdaterLookAndFeel() override;

    /** An installed typeface for the font's typeface name (the built-in names are those of
        another platform); the toolkit's own choice when nothing better is known. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdaterLookAndFeel)
};
