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

juce::Font ProgressLookAndFeel::getTextFont (int height)
{
    return juce::Font().withHeight ((float) height * 0.8f).withStyle (juce::Font::plain);
}

juce::Rectangle<int> ProgressLookAndFeel::getTextArea (int width, int height, const juce::String& text)
{
    if (text.isEmpty())
        return {};
    // Laid out as Graphics::drawText lays it out in drawProgressBar.
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (getTextFont (height), text, 0.0f, 0.0f, (float) width, false);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), 0.0f, 0.0f, (float) width, (float) height,
                          juce::Justification::centred);
    const auto columns = glyphs.getBoundingBox (0, -1, true).expanded (2.0f, 0.0f).getSmallestIntegerContainer();
    return juce::Rectangle<int> (columns.getX(), 0, columns.getWidth(), height).getIntersection ({ width, height });
}

juce::RectangleList<int> ProgressLookAndFeel::getChangedArea (int width, int height,
                                                              double fromProgress, const juce::String& fromText,
                                                              double toProgress, const juce::String& toText)
{
    juce::RectangleList<int> area;
    // The fill starts at x 2; its end column is anti-aliased when the end is fractional.
    const float from = 2.0f + getFillWidth (width, fromProgress), to = 2.0f + getFillWidth (width, toProgress);
    if (from != to)
    {
        const int left = (int) std::floor (juce::jmin (from, to)), right = (int) std::ceil (juce::jmax (from, to));
        area.add (juce::Rectangle<int> (left, 0, right - left, height));
    }
    if (fromText != toText)
    {
        area.add (getTextArea (width, height, fromText));
        area.add (getTextArea (width, height, toText));
    }
    area.clipTo (juce::Rectangle<int> (width, height));
    return area;
}

bool ProgressLookAndFeel::isProgressBarOpaque (juce::ProgressBar& bar)
{
    return bar.findColour (juce::ProgressBar::backgroundColourId).isOpaque();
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

    if (m_waitingPhase >= 0.0f && fillHeight > 0.0f)
        drawWaitingBand (g, width, height);

    if (textToShow.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (getTextFont (height));
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

void ProgressLookAndFeel::drawWaitingBand (juce::Graphics& g, int width, int height) const
{
    // A light band, brightest in its middle, that enters on the left and leaves on the right,
    // over the fill and the background alike, and only inside the bar's 2-pixel inset.
    const juce::Rectangle<float> inner (2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f);
    const float band = inner.getWidth() * waitingBandShare;
    const float left = inner.getX() - band + juce::jlimit (0.0f, 1.0f, m_waitingPhase) * (inner.getWidth() + band);
    const juce::Colour light = juce::Colours::white.withAlpha (0.3f);

    juce::ColourGradient gradient (light.withAlpha (0.0f), left, 0.0f, light.withAlpha (0.0f), left + band, 0.0f, false);
    gradient.addColour (0.5, light);
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (inner.getSmallestIntegerContainer());
    g.setGradientFill (gradient);
    g.fillRect (juce::Rectangle<float> (left, inner.getY(), band, inner.getHeight()).getIntersection (inner));
}
