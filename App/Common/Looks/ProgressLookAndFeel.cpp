/*
    Drawing of the update progress bar.
*/
#include "ProgressLookAndFeel.h"

ProgressLookAndFeel::ProgressLookAndFeel() = default;
ProgressLookAndFeel::~ProgressLookAndFeel() = default;

float ProgressLookAndFeel::getFillWidth (int width, double progress)
{
    const double inner = width - 4.0;
    return (float) juce::jlimit (0.0, juce::jmax (0.0, inner), progress * inner);
}

void ProgressLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar,
                                           int width, int height,
                                           double progress, const juce::String& textToShow)
{
    g.fillAll (bar.findColour (juce::ProgressBar::backgroundColourId));

    const juce::Colour top (167, 167, 167), middle (100, 100, 100), bottom (108, 108, 108);
    juce::ColourGradient gradient (top, 2.0f, 2.0f, bottom, 2.0f, (float) (height - 4), false);
    gradient.addColour (0.0, top);
    gradient.addColour (0.5, middle);
    gradient.addColour (1.0, bottom);
    g.setGradientFill (gradient);

    // Float coordinates so that a fractional width ends in an anti-aliased edge. A bar of
    // 4 pixels or less has no inner height and gets no fill.
    const float fillHeight = (float) (height - 4);
    if (fillHeight > 0.0f)
        g.fillRect (2.0f, 2.0f, getFillWidth (width, progress), fillHeight);

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (g.getCurrentFont().withHeight ((float) height * 0.8f).withStyle (juce::Font::plain));
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
