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
    /** Opaque when its background colour is: drawProgressBar fills the whole bar with it, so
        a repaint of the bar need not draw the window beneath. */
    bool isProgressBarOpaque (juce::ProgressBar& bar) override;

    /** Width of the gradient fill for a bar of the given width: progress × (width − 4),
        limited to 0 … width − 4. */
    static float getFillWidth (int width, double progress);

    /** The percentage's font in a bar of the given height. */
    static juce::Font getTextFont (int height);
    /** Every pixel the text can touch in a bar of the given size: the columns its glyphs take
        and 2 more on each side (for a glyph that reaches past its advance, and anti-aliasing),
        over the bar's whole height; empty for no text. */
    static juce::Rectangle<int> getTextArea (int width, int height, const juce::String& text);
    /** Where a bar of the given size drawn at one progress and text differs from the same bar
        at another, the waiting band as it is: the columns between the two fills' ends, and
        both texts' areas when the text changes. Repainting these alone leaves every pixel as
        a whole repaint would; empty when nothing changes. */
    static juce::RectangleList<int> getChangedArea (int width, int height,
                                                    double fromProgress, const juce::String& fromText,
                                                    double toProgress, const juce::String& toText);

    /** Where the waiting band is, from 0 (entering on the left) to 1 (leaving on the right);
        negative for none (the default). The owner repaints the bar after a change. */
    void setWaitingPhase (float phase) noexcept { m_waitingPhase = phase; }
    float getWaitingPhase() const noexcept { return m_waitingPhase; }

    /** The band's width as a share of the bar's inner width. */
    static constexpr float waitingBandShare = 0.25f;

private:
    void drawWaitingBand (juce::Graphics& g, int width, int height) const;

    float m_waitingPhase = -1.0f;   // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLookAndFeel)
};
