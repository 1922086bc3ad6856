/*
    The window's push button: background from its own look-and-feel, caption and focus ring drawn
    here; keys act only with the ring shown, pointer clicks wait out the guard.
*/
#include "AlineButton.h"
#include "BtnLookAndFeel.h"

#include <atomic>

namespace
{
    double systemClock() { return juce::Time::getMillisecondCounterHiRes(); }
    std::atomic<AlineButton::Clock> guardClock { &systemClock };
}

const juce::Colour AlineButton::focusRingColour (0, 95, 204);

AlineButton::AlineButton (const juce::String& name)
    : juce::Button (name),
      m_lookAndFeel (nullptr),
      m_aline (juce::Justification::centred),
      m_fontName (juce::Font::getDefaultSansSerifFontName()),
      m_style (juce::Font::plain)
{
    m_lookAndFeel = new BtnLookAndFeel();
    setLookAndFeel (m_lookAndFeel);
    setColour (juce::TextButton::buttonColourId, juce::Colours::black);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::black);
    // A click must not leave a focus behind that a later Return would act on.
    setMouseClickGrabsKeyboardFocus (false);
}

AlineButton::~AlineButton()
{
    // The toolkit keeps a weak reference to the look; let go of it before it is deleted.
    setLookAndFeel (nullptr);
    delete m_lookAndFeel;
    m_lookAndFeel = nullptr;
}

void AlineButton::setButtonText (const juce::String& newText)
{
    if (newText == getButtonText())
        repaint();
    else
        juce::Button::setButtonText (newText);
}

void AlineButton::setAline (const juce::Justification& justification)
{
    m_aline = justification;
}

void AlineButton::setFont (const juce::String& fontName)
{
    m_fontName = fontName;
}

void AlineButton::setStyle (const int& style)
{
    m_style = style;
}

juce::Font AlineButton::getCaptionFont() const
{
    return juce::Font (m_fontName, juce::jmin (13.0f, (float) getHeight() * 0.8f), m_style);
}

//==============================================================================
void AlineButton::showFocus()
{
    grabKeyboardFocus();
    m_focusShown = true;
    repaint();
}

void AlineButton::hideFocus()
{
    if (hasKeyboardFocus (false))
        giveAwayKeyboardFocus();
    m_focusShown = false;
    repaint();
}

void AlineButton::focusGained (FocusChangeType cause)
{
    m_focusShown = cause == focusChangedByTabKey;
    juce::Button::focusGained (cause);
}

void AlineButton::focusLost (FocusChangeType cause)
{
    m_focusShown = false;
    juce::Button::focusLost (cause);
}

bool AlineButton::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey))
    {
        // A focus that the toolkit or a click gave, without the ring, does not take keys.
        if (m_focusShown && isEnabled())
            triggerClick();
        return true;
    }
    return juce::Button::keyPressed (key);
}

//==============================================================================
double AlineButton::now()
{
    return guardClock.load()();
}

void AlineButton::setClock (Clock clock)
{
    guardClock = clock != nullptr ? clock : &systemClock;
}

void AlineButton::guardClicks()
{
    m_guardUntil = now() + clickGuardMs;
}

bool AlineButton::acceptsPointerClick() const
{
    return now() >= m_guardUntil;
}

void AlineButton::mouseDown (const juce::MouseEvent& e)
{
    m_ignoringPress = ! acceptsPointerClick();
    if (! m_ignoringPress)
        juce::Button::mouseDown (e);
}

void AlineButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! m_ignoringPress)
        juce::Button::mouseDrag (e);
}

void AlineButton::mouseUp (const juce::MouseEvent& e)
{
    if (m_ignoringPress)
    {
        m_ignoringPress = false;
        return;
    }
    juce::Button::mouseUp (e);
}

//==============================================================================
void AlineButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const int colourId = getToggleState() ? juce::TextButton::buttonOnColourId
                                          : juce::TextButton::buttonColourId;

    getLookAndFeel().drawButtonBackground (g, *this, findColour (colourId, false),
                                           isMouseOverButton, isButtonDown);

    g.setFont (getCaptionFont());
    g.setColour (juce::Colour (16, 16, 16));
    g.drawFittedText (getButtonText(), 4, 4, getWidth() - 8, getHeight() - 8, m_aline, 1, 0.7f);

    if (m_focusShown)
    {
        // Two pixels just inside the capsule's outline, in a colour none of the screens use.
        const auto area = getLocalBounds().toFloat().reduced (1.5f);
        g.setColour (focusRingColour);
        g.drawRoundedRectangle (area, area.getHeight() * 0.5f, 2.0f);
    }
}
