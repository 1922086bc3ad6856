/*
    The window's push button: background from its own look-and-feel, caption drawn here.
*/
#include "AlineButton.h"
#include "BtnLookAndFeel.h"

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

void AlineButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const int colourId = getToggleState() ? juce::TextButton::buttonOnColourId
                                          : juce::TextButton::buttonColourId;

    getLookAndFeel().drawButtonBackground (g, *this, findColour (colourId, false),
                                           isMouseOverButton, isButtonDown);

    g.setFont (getCaptionFont());
    g.setColour (juce::Colour (16, 16, 16));
    g.drawFittedText (getButtonText(), 4, 4, getWidth() - 8, getHeight() - 8, m_aline, 1, 0.7f);
}
