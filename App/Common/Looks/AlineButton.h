/*
    The window's push button: a toolkit Button that draws its own caption (justification,
    typeface name and style set by the caller, size following the button's height, a fixed
    near-black colour) over the capsule background of the BtnLookAndFeel it owns.

    Keys and clicks must not start an update by accident. A button shows a focus ring only when
    the keyboard brought the focus to it (Tab), and Return or Space act only on a button that
    shows it; a click leaves no focus behind. After a screen change that puts a different action
    at a button's place, the owner guards the button: pointer clicks that begin within the guard
    time are ignored.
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

    //==============================================================================
    /** True while the button has the keyboard focus from the keyboard and draws its ring. */
    bool isFocusShown() const noexcept { return m_focusShown; }
    /** Takes the focus as the Tab key would give it: the ring shows, Return and Space act. */
    void showFocus();
    /** Lets go of the focus and the ring: the next screen starts with no button focused. */
    void hideFocus();

    /** How long a screen change guards a button against pointer clicks. */
    static constexpr double clickGuardMs = 500.0;
    /** Ignores pointer clicks that begin within clickGuardMs from now. */
    void guardClicks();
    /** False while the guard runs. */
    bool acceptsPointerClick() const;

    /** The clock of the click guard, in milliseconds; null puts back the system's. */
    using Clock = double (*)();
    static void setClock (Clock clock);

    /** The colour of the focus ring. */
    static const juce::Colour focusRingColour;

    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

protected:
    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    static double now();

    bool m_focusShown = false;
    double m_guardUntil = 0.0;
    bool m_ignoringPress = false;   // the press under way began while guarded

    BtnLookAndFeel* m_lookAndFeel;
    juce::Justification m_aline;
    juce::String m_fontName;
    int m_style;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlineButton)
};
