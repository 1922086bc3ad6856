/*
    Drawing of the language list's items.
*/
#include "LangLookAndFeel.h"
#include "TxtLoader.h"

// Shows each language name in the typeface of the language it names. findLanguageOf turns the
// displayed text back into a locale index, and both the closed box and the menu items use that
// index to ask the text loader for a font name; text that matches no language keeps the default
// font. The loader has to exist before any text is looked up. Drawing an item changes the
// process-wide fallback typeface for a while, so it must be put back before the method returns.
const juce::Colour LangLookAndFeel::highlightColour (0xff000040);

LangLookAndFeel::LangLookAndFeel() = default;
LangLookAndFeel::~LangLookAndFeel() = default;

int LangLookAndFeel::findLanguageOf (const juce::String& text)
{
    auto* loader = TxtLoader::getInstance();

    // The lowest index wins if two names are equal. Empty names are skipped, as they would
    // otherwise match the empty text of a box that shows nothing.
    for (unsigned int i = 0; i < TxtLoader::numLocales; ++i)
        if (const juce::String* name = loader->getLang (i))
            if (name->isNotEmpty() && text.equalsIgnoreCase (*name))
                return (int) i;

    return -1;
}

juce::Font LangLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // Starting from the inherited font keeps its height and style; only the typeface name is
    // replaced.
    juce::Font font = UpdaterLookAndFeel::getComboBoxFont (box);
    const int language = findLanguageOf (box.getText());
    if (language >= 0)
        if (const juce::String* fontName = TxtLoader::getInstance()->getFont ((unsigned int) language))
            if (fontName->isNotEmpty())
                font.setTypefaceName (*fontName);
    return font;
}

void LangLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                         bool isSeparator, bool isActive, bool isHighlighted,
                                         bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable* icon, const juce::Colour* textColour)
{
    // Restores the origin, colour and font on every way out, including the early return for
    // separators. After the shift, (0, 0) is the item's own top-left corner.
    const juce::Graphics::ScopedSaveState savedState (g);
    g.setOrigin (area.getPosition());

    const int width = area.getWidth();
    const int height = area.getHeight();
    const float halfH = (float) height * 0.5f;

    // Returns before the fallback typeface is touched, so there is nothing to put back on this
    // path.
    if (isSeparator)
    {
        g.setColour (juce::Colour (0x33000000));
        g.drawLine (5.5f, halfH, (float) width - 5.5f, halfH);
        g.setColour (juce::Colour (0x66ffffff));
        g.drawLine (5.5f, halfH + 1.0f, (float) width - 5.5f, halfH + 1.0f);
        return;
    }

    const juce::Colour itemColour = textColour != nullptr ? *textColour
                                                          : findColour (juce::PopupMenu::textColourId);

    // The highlight's text colour takes precedence over a textColour passed in by the caller.
    if (isHighlighted)
    {
        g.setColour (highlightColour);
        g.fillRect (1, 1, width - 2, height - 2);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (itemColour);
    }

    // Has to follow setColour, which would replace the opacity. It fades the text, tick and arrow,
    // but not the highlight, which is already painted.
    if (! isActive)
        g.setOpacity (0.3f);

    // The name is written in its own language; whatever the interface language, glyphs the menu
    // font lacks come from that language's typeface. The toolkit's FreeType typefaces here never
    // ask the fallback (a missing character finds their empty .notdef glyph), so the item's font
    // itself also takes that language's typeface name.
    const juce::String savedFallback = juce::Font::getFallbackFontName();
    const int language = findLanguageOf (text);
    juce::String languageFont;
    if (language >= 0)
        if (const juce::String* fontName = TxtLoader::getInstance()->getFont ((unsigned int) language))
            languageFont = *fontName;
    if (languageFont.isNotEmpty())
        juce::Font::setFallbackFontName (languageFont);

    juce::Font font = getPopupMenuFont();
    if (languageFont.isNotEmpty())
        font.setTypefaceName (languageFont);
    // Caps the font so that a line fits the item: at a height of 26 the limit is 20, and a 24-high
    // font shrinks to that.
    if (font.getHeight() > (float) height / 1.3f)
        font.setHeight ((float) height / 1.3f);
    g.setFont (font);

    // The left margin grows with the item to hold the icon or tick. A height of 26 gives 32 in
    // integer arithmetic, so the symbol gets 28 pixels of width.
    const int leftBorder = (height * 5) / 4;
    const int rightBorder = 4;

    // An icon takes the tick's place, so a ticked item that has an icon shows no tick.
    if (icon != nullptr)
    {
        icon->drawWithin (g, juce::Rectangle<float> (2.0f, 1.0f, (float) (leftBorder - 4), (float) (height - 2)),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          1.0f);
    }
    else if (isTicked)
    {
        const juce::Path tick = getTickShape (1.0f);
        const float th = font.getAscent();
        const float ty = halfH - th * 0.5f;
        g.fillPath (tick, tick.getTransformToScaleToFit (2.0f, ty, (float) (leftBorder - 4), th,
                                                         true, juce::Justification::centred));
    }

    g.drawFittedText (text, leftBorder, 0, width - (leftBorder + rightBorder), height,
                      juce::Justification::centredLeft, 1, 0.7f);

    if (shortcutKeyText.isNotEmpty())
    {
        juce::Font shortcutFont (font);
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, leftBorder, 0, width - (leftBorder + rightBorder + 4), height,
                    juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        // Measured from the menu font, not the item's own, so the arrow has the same size whatever
        // typeface the language uses.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const float x = (float) width - (float) height * 0.6f;
        juce::Path arrow;
        arrow.addTriangle (x, halfH - arrowH * 0.5f, x, halfH + arrowH * 0.5f, x + arrowH * 0.6f, halfH);
        g.fillPath (arrow);
    }

    // Every path that changed the fallback must reach this line; a return added above it would
    // leave one language's typeface in force for the whole process.
    juce::Font::setFallbackFontName (savedFallback);
}
