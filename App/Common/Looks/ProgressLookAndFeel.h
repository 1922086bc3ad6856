/*
    The look of the update progress bar: its background colour over the whole bar, the filled
    part as a grey vertical gradient inset by 2 pixels, and the percentage in white, centred.
*/
#pragma once

#include "UpdaterLookAndFeel.h"

class ProgressLookAndFeel : public UpdaterLookAndFeel
{
public:
    ProgressLookAndFeel();
    ~ProgressLookAndFeel() override;

    /** A negative (indeterminate) progress draws as an empty bar; above 1 fills it all. */
    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                          double progress, const juce::String& textToShow) override;

    /** Width of the gradient fill for a bar of the given width: progress × (width − 4),
        limited to 0 … width − 4. */
    static float getFillWidth (int width, double progress);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLookAndFeel)
};
