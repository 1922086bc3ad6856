/*
    The window's push button: a toolkit Button that draws its own caption (justification,
    typeface name and style set by the caller, size following the button's height, a fixed
    near-black colour) over the capsule background of the BtnLookAndFeel it owns.
*/
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class BtnLookAndFeel;

class AlineButton : public juce::Button
{
public:
    /** name is both the component name and the first caption. */
    explicit AlineButton (const juce::String& name);
    ~AlineButton() override;

    //==============================================================================
    /** Sets the caption; repaints even when the caption is unchanged. Hides the toolkit's
        non-virtual setter, so call it on an AlineButton. */
    void setButtonText (const juce::String& newText);

    /** Placement of the caption in its area. Takes effect at the next repaint. */
    void setAline (const juce::Justification& justification);
    /** Typeface name of the caption. Takes effect at the next repaint. */
    void setFont (const juce::String& fontName);
    /** Font style flags of the caption (juce::Font::bold etc.). Takes effect at the next repaint. */
    void setStyle (const int& style);

    //==============================================================================
    const juce::Justification& getAline() const noexcept { return m_aline; }
    const juce::String& getFontName() const noexcept { return m_fontName; }
    int getStyle() const noexcept { return m_style; }
    /** The font the caption is drawn with at the button's current height. */
    juce::Font getCaptionFont() const;

protected:
    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    BtnLookAndFeel* m_lookAndFeel;
    juce::Justification m_aline;
    juce::String m_fontName;
    int m_style;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlineButton)
};
