/*
    The look of the window's action buttons: a capsule filled with a vertical three-stop
    gradient (grey at rest, blue while pressed) and outlined in a darker shade of the button
    colour. Each AlineButton owns one of these.
*/
#pragma once

#include "UpdaterLookAndFeel.h"

class BtnLookAndFeel : public UpdaterLookAndFeel
{
public:
    BtnLookAndFeel();
    ~BtnLookAndFeel() override;

    /** Draws the background of any button that uses this look; hover, focus and the enabled
        state deliberately take no part, only the pressed state changes the look. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button,
                               const juce::Colour& baseColour,
                               bool isMouseOverButton, bool isButtonDown) override;

    /** Fills and outlines the rounded shape at (x, y, width, height). A negative cornerSize
        means automatic: half the shorter side, so the short ends become semicircles. The four
        flat flags square off the corners on that side. Shapes not larger than the outline in
        either direction draw nothing. */
    static void drawBackground (juce::Graphics& g,
                                float x, float y, float width, float height,
                                const juce::Colour& baseColour,
                                float outlineThickness, float cornerSize,
                                bool flatOnLeft, bool flatOnRight,
                                bool flatOnTop, bool flatOnBottom,
                                bool isButtonDown);

    /** The three gradient stops (top, middle, bottom) for a base colour and state. */
    static void getGradientColours (const juce::Colour& baseColour, bool isButtonDown,
                                    juce::Colour& top, juce::Colour& middle, juce::Colour& bottom);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BtnLookAndFeel)
};
