// The custom looks checked on rendered pixels: the action button's capsule and gradients, its
// caption, the progress bar's background, inset gradient fill and text (and that its partial
// repaints leave the pixels of a whole one), and the language list's items with their
// highlight and per-language typeface.
#include <gtest/gtest.h>

#include "AlineButton.h"
#include "BtnLookAndFeel.h"
#include "GlidingProgressBar.h"
#include "MessagePump.h"
#include "LangLookAndFeel.h"
#include "ProgressLookAndFeel.h"
#include "TxtLoader.h"
#include "UpdaterLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <cstring>
#include <vector>

namespace
{
    // Given to the buttons as both their off and on colour. The expected outlines and middle stops
    // below are derived from its 234.
    const juce::Colour windowGrey (234, 234, 234);

    /** Exposes the protected paint so that a state can be drawn without a mouse. */
    class PaintableButton : public AlineButton
    {
    public:
        using AlineButton::AlineButton;
        using AlineButton::paintButton;
    };

    /** Where the mouse is while a button is painted. */
    enum class Mouse { away, over, pressing };

    // Paints the button into a fresh image by calling paintButton directly, so no window, message
    // loop or real mouse is needed. Pressing is passed on as over and down together, because a
    // pressed button also has the mouse on it.
    juce::Image render (PaintableButton& button, Mouse mouse)
    {
        // The last argument clears the image to transparent, so alpha 0 later means that the
        // button left the pixel alone. The corner and too-flat tests rely on that.
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        button.paintButton (g, mouse != Mouse::away, mouse == Mouse::pressing);
        return image;
    }

    // Compares exactly, with no tolerance: one channel off by one in a single pixel is enough to
    // return false.
    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        // The sizes must agree first, because the loop below takes its limits from a and reads b
        // at the same positions.
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        // The tolerance is inclusive and applies to each channel on its own, alpha too. With 137
        // expected and a tolerance of 3, values from 134 to 140 pass, but one channel at 141 fails
        // the whole pixel.
        const auto d = [] (int a, int b) { return std::abs (a - b); };
        if (d (actual.getRed(), expected.getRed()) <= tolerance
            && d (actual.getGreen(), expected.getGreen()) <= tolerance
            && d (actual.getBlue(), expected.getBlue()) <= tolerance
            && d (actual.getAlpha(), expected.getAlpha()) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true)
                                             << " expected " << expected.toDisplayString (true)
                                             << " +-" << tolerance;
    }

    /** A background-only button of the system's size and colour. */
    struct ButtonFixture : ::testing::Test
    {
        PaintableButton button { "OK" };

        void SetUp() override
        {
            button.setSize (100, 20);
            // The name stays "OK" while the caption is emptied, so that no glyph covers the
            // columns where the tests sample the gradient. Tests about the caption set it again.
            button.setButtonText ({});
            button.setColour (juce::TextButton::buttonColourId, windowGrey);
            // The on colour is set as well, so toggling changes nothing until a test picks a
            // different one.
            button.setColour (juce::TextButton::buttonOnColourId, windowGrey);
        }
    };
}

//==============================================================================
TEST (AlineButton, StartsWithTheDocumentedFieldsAndBlackColours)
{
    AlineButton button ("Cancel");
    EXPECT_EQ (button.getName(), "Cancel");
    EXPECT_EQ (button.getButtonText(), "Cancel");
    EXPECT_EQ (button.getAline().getFlags(), 36);
    EXPECT_EQ (button.getFontName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (button.getStyle(), 0);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colours::black);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), juce::Colours::black);
    // The cast succeeds only if the button is using a BtnLookAndFeel of its own accord, since the
    // test never sets a look.
    EXPECT_NE (dynamic_cast<BtnLookAndFeel*> (&button.getLookAndFeel()), nullptr);
}

TEST (AlineButton, CaptionHeightFollowsTheButtonUpTo13)
{
    // The expected heights are 0.8 of the button's height, capped at 13. A height of 10 gives 8
    // and 16 gives 12.8, just under the cap, while 20 would give 16 and 40 would give 32, so both
    // end at 13.
    struct Case { int height; float caption; };
    for (const Case c : { Case { 20, 13.0f }, Case { 10, 8.0f }, Case { 40, 13.0f }, Case { 16, 12.8f } })
    {
        AlineButton button ("OK");
        button.setSize (100, c.height);
        // Style and typeface name are set apart from the height, and getCaptionFont has to bring
        // all three together in one font.
        button.setStyle (juce::Font::bold);
        button.setFont ("Arial");
        const juce::Font font = button.getCaptionFont();
        EXPECT_FLOAT_EQ (font.getHeight(), c.caption) << "height " << c.height;
        EXPECT_TRUE (font.isBold());
        EXPECT_EQ (font.getTypefaceName(), "Arial");
    }
}

//==============================================================================
// Rows of the 100 x 20 capsule: the outline on row 0 and column 0 (the left end at mid
// height), the gradient's middle stop near row 10, the short ends round.
TEST_F (ButtonFixture, RestingLookIsGreyGradientInDarkenedOutline)
{
    const juce::Image image = render (button, Mouse::away);
    // 234 / 1.7 is 137.6, and the tolerance absorbs the rounding and the outline's anti-aliasing.
    EXPECT_TRUE (near (image.getPixelAt (50, 0), juce::Colour (137, 137, 137), 3));       // 234 / 1.7
    EXPECT_TRUE (near (image.getPixelAt (0, 10), juce::Colour (137, 137, 137), 3));
    // The middle stop is 234 / 1.2 = 195. The row sampled lies slightly off the stop, where about
    // a twentieth of white is mixed in: 195 + 0.05 * 60 = 198.
    EXPECT_TRUE (near (image.getPixelAt (50, 10), juce::Colour (198, 198, 198), 4));      // just past 195
    EXPECT_TRUE (near (image.getPixelAt (50, 2), juce::Colour (243, 243, 243), 4));       // near white
    // Two opposite corners are sampled, one from each round end. Alpha 0 shows that neither the
    // fill nor the outline reaches them.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);                                    // round corner
    EXPECT_EQ (image.getPixelAt (99, 19).getAlpha(), 0);
}

TEST_F (ButtonFixture, PressedLookIsTheFixedBlueGradient)
{
    const juce::Image image = render (button, Mouse::pressing);
    // None of these blues can be derived from the fixture's grey, so they show that the pressed
    // gradient ignores the button's colours. The wider tolerance at rows 2 and 18 allows for the
    // gradient changing quickly from row to row there.
    EXPECT_TRUE (near (image.getPixelAt (50, 10), juce::Colour (85, 160, 232), 5));
    EXPECT_TRUE (near (image.getPixelAt (50, 2), juce::Colour (164, 191, 238), 8));
    EXPECT_TRUE (near (image.getPixelAt (50, 18), juce::Colour (137, 218, 252), 8));
    // the outline keeps the darkened base colour while pressed
    EXPECT_TRUE (near (image.getPixelAt (50, 0), juce::Colour (137, 137, 137), 3));
}

TEST_F (ButtonFixture, HoverAndDisabledLookExactlyLikeRest)
{
    // The states below are added one after another to the same button and never undone, so the
    // last comparison covers a button that is both disabled and wanting the keyboard focus. The
    // comparison is exact, so even a faint highlight or dimming would fail.
    const juce::Image rest = render (button, Mouse::away);
    EXPECT_TRUE (sameImage (render (button, Mouse::over), rest));
    button.setEnabled (false);
    EXPECT_TRUE (sameImage (render (button, Mouse::away), rest));
    button.setWantsKeyboardFocus (true);
    EXPECT_TRUE (sameImage (render (button, Mouse::away), rest));
}

TEST_F (ButtonFixture, ToggledOnDrawsFromTheOnColour)
{
    // A pure blue differs from the grey off colour in red and green, so drawing from the wrong
    // colour could not pass within the tolerances.
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0, 0, 240));
    // The toggle state is set without a notification because only the drawing is of interest, not
    // any click or state callbacks.
    button.setToggleState (true, juce::dontSendNotification);
    const juce::Image image = render (button, Mouse::away);
    EXPECT_TRUE (near (image.getPixelAt (50, 0), juce::Colour (0, 0, 141), 3));           // 240 / 1.7
    EXPECT_TRUE (near (image.getPixelAt (50, 10), juce::Colour (10, 10, 202), 5));         // 240 / 1.2 = 200, a little toward white
}

TEST_F (ButtonFixture, DefaultBlackColoursGiveWhiteBlackWhite)
{
    // A new button is used instead of the fixture's, which already has its colours replaced by
    // grey.
    PaintableButton plain ("x");
    plain.setSize (100, 20);
    plain.setButtonText ({});
    const juce::Image image = render (plain, Mouse::away);
    EXPECT_TRUE (near (image.getPixelAt (50, 0), juce::Colours::black, 2));
    // Black divided by any factor stays black, so the middle stop is 0 and the 13 is only the
    // share of white mixed in just beside it: 0.05 * 255 is about 13.
    EXPECT_TRUE (near (image.getPixelAt (50, 10), juce::Colour (13, 13, 13), 6));
    // From white to black the gradient falls steeply, so a small shift of its position moves this
    // row's value a lot, hence the wide tolerance.
    EXPECT_TRUE (near (image.getPixelAt (50, 2), juce::Colour (215, 215, 215), 25));
}

TEST_F (ButtonFixture, ConnectedOnLeftSquaresTheLeftCorners)
{
    button.setConnectedEdges (juce::Button::ConnectedOnLeft);
    const juce::Image image = render (button, Mouse::away);
    // A squared corner is painted almost solidly. The limit of 200 rather than 255 leaves room for
    // an anti-aliased edge.
    EXPECT_GT (image.getPixelAt (0, 0).getAlpha(), 200);
    EXPECT_GT (image.getPixelAt (0, 19).getAlpha(), 200);
    EXPECT_EQ (image.getPixelAt (99, 0).getAlpha(), 0);                                   // right stays round
}

TEST_F (ButtonFixture, TwoPixelsHighOrLessDrawsNothing)
{
    // The caption is restored and the button drawn pressed, so that anything that could be painted
    // has its chance and an empty image shows that the whole drawing was skipped.
    button.setButtonText ("OK");
    for (int height : { 2, 1 })
    {
        button.setSize (100, height);
        const juce::Image image = render (button, Mouse::pressing);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y << " at height " << height;
    }
}

TEST_F (ButtonFixture, CaptionIsNearBlackInsideTheTextArea)
{
    button.setButtonText ("OK");
    button.setStyle (juce::Font::bold);
    const juce::Image image = render (button, Mouse::away);

    // Starts at the brightest value, so an image without any ink leaves it at 255 and fails the
    // check for 16 below.
    int darkest = 255;
    juce::Rectangle<int> ink;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The threshold separates the text from the capsule: the outline's 137 is a brightness
            // of about 0.54 and the gradient is lighter still, both well above 0.3. Asking for
            // full alpha drops the soft pixels on the capsule's rim.
            if (p.getAlpha() == 255 && p.getBrightness() < 0.3f)
            {
                darkest = juce::jmin (darkest, (int) p.getRed());
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
            }
        }
    EXPECT_NEAR (darkest, 16, 3);
    // centred in (4, 4, 92, 12)
    EXPECT_GE (ink.getX(), 4);
    // The right and bottom of a rectangle are exclusive, so 96 is 4 + 92, just past the last
    // column of the text area. The vertical limits allow one row more than the area on either
    // side, 3 and 17 instead of 4 and 16.
    EXPECT_LE (ink.getRight(), 96);
    EXPECT_GE (ink.getY(), 3);
    EXPECT_LE (ink.getBottom(), 17);
    EXPECT_NEAR (ink.getCentreX(), 50, 3);
}

//==============================================================================
namespace
{
    // Draws through the look directly. The value and text come from each call of render, and the
    // bar is handed over as the component being drawn, with its background colour set, so its own
    // progress never matters here.
    struct BarFixture : ::testing::Test
    {
        ProgressLookAndFeel look;
        juce::ProgressBar bar { progress };
        double progress = 0.0;
        const juce::Colour background { 8, 8, 8 };

        void SetUp() override
        {
            bar.setLookAndFeel (&look);
            bar.setColour (juce::ProgressBar::backgroundColourId, background);
        }
        // The look is detached while both objects still exist, so the bar is not left holding a
        // look that is being destroyed.
        void TearDown() override { bar.setLookAndFeel (nullptr); }

        juce::Image render (int width, int height, double value, const juce::String& text)
        {
            // Starts transparent, so a pixel equal to the opaque background colour must have been
            // painted by the look.
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            look.drawProgressBar (g, bar, width, height, value, text);
            return image;
        }
    };
}

TEST_F (BarFixture, FullBarFills382PixelsOfA386PixelBar)
{
    // The fill is inset by 2 pixels on each side, so 386 - 4 = 382 is its full width. It covers
    // columns 2 to 383 and, in a bar 20 high, rows 2 to 17, which is what the samples on either
    // side of those limits check.
    EXPECT_FLOAT_EQ (ProgressLookAndFeel::getFillWidth (386, 1.0), 382.0f);
    const juce::Image image = render (386, 20, 1.0, {});
    for (int x : { 0, 1, 384, 385 })
        EXPECT_EQ (image.getPixelAt (x, 10), background) << "column " << x;
    // The first, an inner and the last column of the fill must agree, which shows that the
    // gradient runs from top to bottom alone and that both ends are sharp.
    for (int x : { 2, 100, 383 })
    {
        EXPECT_TRUE (near (image.getPixelAt (x, 2), juce::Colour (167, 167, 167), 8)) << "column " << x;
        EXPECT_TRUE (near (image.getPixelAt (x, 9), juce::Colour (100, 100, 100), 4)) << "column " << x;
        EXPECT_EQ (image.getPixelAt (x, 17), juce::Colour (108, 108, 108)) << "column " << x;   // below the gradient's end
        EXPECT_EQ (image.getPixelAt (x, 1), background);
        EXPECT_EQ (image.getPixelAt (x, 18), background);
    }
}

// The sign of life while the updater waits: a light band inside the bar's inset, brightest in
// its middle, over the background and the fill alike; none at all without a phase.
TEST_F (BarFixture, WaitingBandLightsTheInsideOfTheBarWhereItIs)
{
    // At 0.3 the fill ends at 2 + 0.3 * 382 = 116.6. The band's middle at 193 therefore lies on
    // the bare background, while columns 20 and 100 lie on the fill.
    const juce::Image plain = render (386, 20, 0.3, {});
    look.setWaitingPhase (0.5f);
    const juce::Image waiting = render (386, 20, 0.3, {});
    // The phase is kept in the look and not passed to the drawing, so it stays in force for later
    // renders until a negative value turns the band off. The image taken next shows that nothing
    // of it lingers.
    look.setWaitingPhase (-1.0f);
    const juce::Image after = render (386, 20, 0.3, {});

    // Inner width 382, band 95.5 wide: at phase 0.5 its middle is the bar's middle, x 193.
    const auto brightness = [] (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getBrightness(); };
    EXPECT_GT (brightness (waiting, 193, 10), brightness (plain, 193, 10) + 0.2f);
    EXPECT_GT (brightness (waiting, 193, 10), brightness (waiting, 160, 10));   // softer towards its edges
    EXPECT_GT (brightness (waiting, 160, 10), brightness (plain, 160, 10));
    // The band reaches from 193 - 47.75 to 193 + 47.75, about 145 to 241. These columns lie clear
    // of it, two on the fill and two on the background, and have to match exactly.
    for (int x : { 20, 100, 300, 380 })   // outside the band: as without it
        EXPECT_EQ (waiting.getPixelAt (x, 10), plain.getPixelAt (x, 10)) << "column " << x;
    for (int x : { 150, 193, 230 })        // never on the bar's edge
    {
        EXPECT_EQ (waiting.getPixelAt (x, 1), background) << "column " << x;
        EXPECT_EQ (waiting.getPixelAt (x, 18), background) << "column " << x;
    }
    for (int x = 0; x < 386; ++x)
        ASSERT_EQ (after.getPixelAt (x, 10), plain.getPixelAt (x, 10)) << "column " << x;

    // Over the fill too: at phase 0 the band's right half lies on the fill's left end.
    look.setWaitingPhase (0.1f);
    const juce::Image onFill = render (386, 20, 0.3, {});
    look.setWaitingPhase (-1.0f);
    EXPECT_GT (brightness (onFill, 20, 10), brightness (plain, 20, 10));
}

// An opaque bar is painted without the window beneath it, so it must cover every pixel of its
// own: the background colour's, whatever the bar shows, waiting band included.
TEST_F (BarFixture, OpaqueOnlyWithAnOpaqueBackgroundAndThenCoversEveryPixel)
{
    EXPECT_TRUE (bar.isOpaque());
    // Changing the colour has to update the bar's opaque flag at once, both when the background
    // turns translucent and when it turns solid again.
    bar.setColour (juce::ProgressBar::backgroundColourId, background.withAlpha (0.5f));
    EXPECT_FALSE (bar.isOpaque()) << "a translucent background lets the window show through";
    bar.setColour (juce::ProgressBar::backgroundColourId, background);
    EXPECT_TRUE (bar.isOpaque());

    const juce::Colour marker (255, 0, 255);
    // Pairs of progress and waiting phase: empty, partly filled, full, outside the range, and
    // partly filled with the band showing. A negative phase means no band.
    for (const auto& [value, phase] : { std::pair { 0.0, -1.0f }, std::pair { 0.37, -1.0f }, std::pair { 1.0, -1.0f },
                                         std::pair { -1.0, -1.0f }, std::pair { 0.5, 0.4f } })
    {
        juce::Image image (juce::Image::ARGB, 386, 20, true);
        // The marker is a magenta that a bar of greys and white does not produce, so finding it
        // afterwards means that the pixel was skipped.
        image.clear (image.getBounds(), marker);
        {
            juce::Graphics g (image);
            look.setWaitingPhase (phase);
            look.drawProgressBar (g, bar, 386, 20, value, "37%");
            // Switches the band off again, because the look is shared by all rounds of the loop.
            look.setWaitingPhase (-1.0f);
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 386; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                ASSERT_EQ (p.getAlpha(), 255) << x << "," << y << " progress " << value;
                ASSERT_NE (p, marker) << x << "," << y << " progress " << value << " left unpainted";
            }
    }
}

TEST_F (BarFixture, FillWidthFollowsProgressAndIsClamped)
{
    struct Case { double progress; float width; };
    // Progress is limited to 0 to 1 before it is scaled by the inner width: 0.25 * 382 = 95.5,
    // -1.0 gives 0 and 1.5 gives the full 382. Fractions are kept, not rounded to whole pixels.
    for (const Case c : { Case { 0.5, 191.0f }, Case { 0.0, 0.0f }, Case { -1.0, 0.0f },
                          Case { 1.5, 382.0f }, Case { 0.25, 95.5f } })
        EXPECT_FLOAT_EQ (ProgressLookAndFeel::getFillWidth (386, c.progress), c.width) << c.progress;
    // A bar 3 wide has no room for the two insets, 3 - 4 = -1, and the width must come out as 0
    // rather than negative.
    EXPECT_FLOAT_EQ (ProgressLookAndFeel::getFillWidth (3, 1.0), 0.0f);
}

TEST_F (BarFixture, QuarterProgressEndsInAnAntiAliasedColumn)
{
    // The fill starts at 2 and is 95.5 wide, so it ends at 97.5: column 96 is full, column 97 half
    // covered and column 98 untouched. Half of 100 over a background of 8 is about 54, in the
    // middle of the limits below.
    const juce::Image image = render (386, 20, 0.25, {});
    EXPECT_TRUE (near (image.getPixelAt (96, 9), juce::Colour (100, 100, 100), 4));
    const auto edge = image.getPixelAt (97, 9);                                            // half covered
    EXPECT_GT (edge.getRed(), 30);
    EXPECT_LT (edge.getRed(), 80);
    EXPECT_EQ (image.getPixelAt (98, 9), background);
}

TEST_F (BarFixture, IndeterminateAndFlatBarsShowOnlyBackground)
{
    // Three ways to have no fill: a progress outside the range, a height of 4 that the two insets
    // of 2 use up even at full progress, and a progress of 0.
    for (const auto& [width, height, value] : { std::tuple { 386, 20, -1.0 }, std::tuple { 386, 4, 1.0 },
                                                std::tuple { 386, 20, 0.0 } })
    {
        const juce::Image image = render (width, height, value, {});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ (image.getPixelAt (x, y), background) << x << "," << y << " progress " << value;
    }
}

TEST_F (BarFixture, TextIsWhiteAndCentred)
{
    // Progress 0 keeps the fill away, so on the dark background of 8 a red value above 128 can
    // come only from the white text.
    const juce::Image image = render (386, 20, 0.0, "42%");
    juce::Rectangle<int> ink;
    int brightest = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 386; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            brightest = juce::jmax (brightest, (int) p.getRed());
            if (p.getRed() > 128)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        }
    EXPECT_EQ (brightest, 255);
    EXPECT_NEAR (ink.getCentreX(), 193, 3);
    EXPECT_NEAR (ink.getCentreY(), 10, 3);
    EXPECT_GT (ink.getHeight(), 8);                                                        // 16-pixel font
}

//==============================================================================
namespace
{
    /** Ink of one colour family in an image: the bounding box of the pixels that pass. */
    template <typename Predicate>
    juce::Rectangle<int> inkOf (const juce::Image& image, Predicate&& passes)
    {
        // Stays empty when no pixel passes, which callers test with isEmpty. The first hit
        // replaces it and later ones extend it. Its right and bottom are exclusive, so an ink
        // ending in column 23 has a right of 24.
        juce::Rectangle<int> ink;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (passes (image.getPixelAt (x, y)))
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        return ink;
    }

    /** The language list as the window shows it: English interface, the window's default look. */
    struct MenuFixture : ::testing::Test
    {
        UpdaterLookAndFeel defaultLook;
        LangLookAndFeel look;

        // The order matters: the default look is installed and cached typefaces are dropped first,
        // so that fonts are resolved anew through this look. The text loader has to exist and have
        // its locale set before it is asked for the font that becomes the fallback.
        void SetUp() override
        {
            juce::LookAndFeel::setDefaultLookAndFeel (&defaultLook);
            juce::Typeface::clearTypefaceCache();
            TxtLoader::createInstance();
            TxtLoader::getInstance()->setLocale (0);
            juce::Font::setFallbackFontName (*TxtLoader::getInstance()->getFont());
        }

        // The default look is a global pointer to a member of this fixture, so it is reset before
        // that member is destroyed. The cache is cleared again so that later tests do not inherit
        // typefaces found through it.
        void TearDown() override
        {
            TxtLoader::releaseInstance();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            juce::Typeface::clearTypefaceCache();
        }

        /** How a menu item is drawn: states combined with |. */
        struct Drawn
        {
            // Each state is a separate bit and plain is none of them. The value inactive is the
            // reverse of the flag the look takes, so highlighted | inactive, which is 3, reaches
            // it as highlighted true and active false.
            enum : int { plain = 0, highlighted = 1, inactive = 2, ticked = 4, asSeparator = 8 };
        };

        juce::Image item (const juce::String& text, int drawn, int width = 200, int height = 20)
        {
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            // The arguments after the ticked state stay fixed: no submenu, no shortcut text, no
            // icon and no text colour of the item's own.
            look.drawPopupMenuItem (g, { 0, 0, width, height }, (drawn & Drawn::asSeparator) != 0,
                                    (drawn & Drawn::inactive) == 0, (drawn & Drawn::highlighted) != 0,
                                    (drawn & Drawn::ticked) != 0, false, text, {}, nullptr, nullptr);
            return image;
        }
    };
}

TEST_F (MenuFixture, HighlightIsNavyInsetByOnePixelWithWhiteText)
{
    const juce::Image image = item ("English", Drawn::highlighted);
    // In an item of 200 x 20 the inset leaves columns 1 to 198 and rows 1 to 18. Both extreme
    // corners are sampled, and the pixels just outside must stay transparent.
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xff000040));
    EXPECT_EQ (image.getPixelAt (198, 18), juce::Colour (0xff000040));
    for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 199, 19 }, std::pair { 100, 0 }, std::pair { 0, 10 } })
        EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

    // Navy and transparent pixels both have a red of 0, so asking for high red and blue picks out
    // the white glyphs alone.
    const auto white = inkOf (image, [] (juce::Colour p) { return p.getRed() > 200 && p.getBlue() > 200; });
    EXPECT_GE (white.getX(), 25);                                  // left border (20 * 5) / 4
    EXPECT_GT (white.getWidth(), 20);
}

TEST_F (MenuFixture, PlainItemDrawsOnlyBlackTextFromTheLeftBorder)
{
    const juce::Image image = item ("Deutsch", Drawn::plain);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    const auto ink = inkOf (image, [] (juce::Colour p) { return p.getAlpha() > 128; });
    EXPECT_GE (ink.getX(), 25);
    EXPECT_LE (ink.getRight(), 196);
    // The item has no background of its own, so glyph edges are translucent. Full alpha limits the
    // check to fully covered pixels, where the true text colour shows.
    const auto dark = inkOf (image, [] (juce::Colour p) { return p.getAlpha() == 255 && p.getBrightness() < 0.05f; });
    EXPECT_FALSE (dark.isEmpty());
}

TEST_F (MenuFixture, InactiveItemDrawsEverythingAfterTheBackgroundAtThirtyPercent)
{
    int strongest = 0;
    // On a transparent image the alpha of a pixel is the opacity it was drawn with, so the highest
    // alpha reveals the strength directly. The tick is included to show that it is dimmed like the
    // text.
    const juce::Image plain = item ("Italiano", Drawn::inactive | Drawn::ticked);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            strongest = juce::jmax (strongest, (int) plain.getPixelAt (x, y).getAlpha());
    EXPECT_GT (strongest, 40);
    EXPECT_LE (strongest, 80);                                     // 0.3 of 255 is 77

    const juce::Image highlighted = item ("Italiano", Drawn::highlighted | Drawn::inactive);
    // The highlight is drawn at full strength even for an inactive item, so it must be the same
    // solid navy as for an active one.
    EXPECT_EQ (highlighted.getPixelAt (1, 1), juce::Colour (0xff000040));
}

TEST_F (MenuFixture, TickSitsInTheLeftBorder)
{
    // The empty text leaves the tick as the one thing to draw. The last check draws the same item
    // without a tick and finds no ink at all, so what was measured is the tick.
    const auto ink = inkOf (item ({}, Drawn::ticked), [] (juce::Colour p) { return p.getAlpha() > 64; });
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_GE (ink.getX(), 2);
    EXPECT_LE (ink.getRight(), 24);                                // (2, ty, 21, ascent)
    EXPECT_TRUE (inkOf (item ({}, Drawn::plain), [] (juce::Colour p) { return p.getAlpha() > 0; }).isEmpty());
}

TEST_F (MenuFixture, SeparatorIsTwoLinesFiveAndAHalfPixelsFromTheEnds)
{
    const juce::String fallbackBefore = juce::Font::getFallbackFontName();
    // The item also has a text and is highlighted, to show that the separator state overrides
    // both.
    const juce::Image image = item ("English", Drawn::highlighted | Drawn::asSeparator);
    const auto ink = inkOf (image, [] (juce::Colour p) { return p.getAlpha() > 0; });
    // Lines from 5.5 to 194.5 half cover columns 5 and 194, so the ink starts at 5 and its
    // exclusive right is 195.
    EXPECT_EQ (ink.getX(), 5);
    EXPECT_EQ (ink.getRight(), 195);
    EXPECT_GE (ink.getY(), 9);
    EXPECT_LE (ink.getBottom(), 12);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);             // no highlight, no text
    // The drawing of a separator must leave the global fallback typeface as it was, just as the
    // drawing of a name must.
    EXPECT_EQ (juce::Font::getFallbackFontName(), fallbackBefore);
}

TEST_F (MenuFixture, EachNameIsDrawnInItsOwnLanguagesTypefaceAndTheFallbackIsRestored)
{
    struct Case { juce::String text; int language; };
    // Names are paired with the language index expected for them. The lower-case and upper-case
    // entries show that case is ignored, and a name that is no language gives -1.
    const std::vector<Case> cases {
        { juce::String::fromUTF8 ("日本語"), 11 }, { juce::String::fromUTF8 ("한국어"), 10 },
        { juce::String::fromUTF8 ("简体中文"), 8 }, { juce::String::fromUTF8 ("繁體中文"), 9 },
        { juce::String::fromUTF8 ("Русский"), 6 }, { "english", 0 }, { "NEDERLANDS", 5 }, { "Klingon", -1 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (LangLookAndFeel::findLanguageOf (c.text), c.language) << c.text;

        // Set anew in each round to a known name, so that an item which leaves its own typeface
        // behind as the global fallback is caught by the check after it.
        juce::Font::setFallbackFontName ("Arial");
        const juce::Image image = item (c.text, Drawn::plain);
        EXPECT_EQ (juce::Font::getFallbackFontName(), "Arial") << c.text;

        // With an English interface the menu font has none of these scripts' glyphs: ink appears
        // only because the item switched the fallback typeface to its own language's.
        if (c.language >= 0)
        {
            const auto ink = inkOf (image, [] (juce::Colour p) { return p.getAlpha() > 128; });
            EXPECT_GT (ink.getWidth(), 20) << c.text;
        }
    }
}

TEST_F (MenuFixture, ClosedBoxShowsTheChosenNameInItsLanguagesTypeface)
{
    juce::ComboBox box ("langs");
    box.setSize (386, 20);
    // Item ids start at 1 because a combo box uses 0 for no selection, so the id is the language
    // index plus one. Id 12 is therefore language 11, and 13 is an entry that matches no language.
    for (int i = 0; i < 12; ++i)
        box.addItem (*TxtLoader::getInstance()->getLang ((unsigned int) i), i + 1);
    box.addItem ("Klingon", 13);

    struct Case { int id; juce::String typeface; };
    // The unknown entry has to fall back to the default sans serif typeface instead of keeping
    // that of the selection before it.
    for (const Case& c : { Case { 3, "Arial" }, Case { 7, "Helvetica Neue" }, Case { 12, "Hiragino Maru Gothic Pro W4" },
                          Case { 11, "AppleGothic Regular" }, Case { 13, juce::Font::getDefaultSansSerifFontName() } })
    {
        box.setSelectedId (c.id, juce::dontSendNotification);
        const juce::Font font = look.getComboBoxFont (box);
        EXPECT_EQ (font.getTypefaceName(), c.typeface) << box.getText();
        EXPECT_FLOAT_EQ (font.getHeight(), 16.0f);
    }
}

//==============================================================================
// The progress bar glides to a new value as the toolkit's does, and then sleeps: no timer runs
// while nothing moves, at 100 % included, where the toolkit's repaints on every tick.
TEST (GlidingProgressBar, GlidesToEachNewValueAndThenStopsItsTimer)
{
    double progress = 0.0;
    // The bar is tied to the variable, not to a copy: the test writes progress and then calls
    // refresh to let the bar notice.
    GlidingProgressBar bar (progress);
    bar.setSize (386, 20);
    bar.setVisible (true);
    EXPECT_FALSE (bar.isGliding()) << "shown with nothing to move to, its timer must sleep";

    struct Case { const char* what; double value; bool keepsTicking; };
    // The cases run in this order on one bar, so each glide starts from the value where the
    // previous case left it.
    const Case cases[] = {
        { "a step up", 0.4, false },
        { "a further step", 0.55, false },
        { "complete", 1.0, false },
        { "back down (a new run)", 0.0, false },
        { "a busy look's animation", -1.0, true },
        { "back to a value", 0.2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        progress = c.value;
        bar.refresh();
        if (c.keepsTicking)
        {
            EXPECT_TRUE (bar.isGliding());
            // Lets several ticks pass, so that a timer which started but stopped after its first
            // tick would be noticed.
            testkit::pumpFor (3 * GlidingProgressBar::frameMs);
            EXPECT_TRUE (bar.isGliding()) << "a value outside 0 to 1 keeps the look's animation going";
            continue;
        }
        // The timer needs a running message loop, which the pump provides. The limit keeps a bar
        // that never arrives from hanging the test.
        EXPECT_TRUE (testkit::pumpUntil ([&] { return ! bar.isGliding(); }, 10000)) << "the timer went on after the bar arrived";
        // An exact comparison of doubles is intended: the glide must end on the target itself, not
        // merely close to it.
        EXPECT_EQ (bar.getShownValue(), c.value);
        bar.refresh();
        EXPECT_FALSE (bar.isGliding()) << "a refresh without a new value woke the timer";
    }

    // Hidden, it sleeps; shown again, it starts where the value is.
    progress = 0.9;
    // The value changes while the bar is still visible but before a refresh, so the bar first
    // meets 0.9 when it is hidden. Shown again, it must jump there instead of gliding up from 0.2.
    bar.setVisible (false);
    bar.refresh();
    EXPECT_FALSE (bar.isGliding());
    bar.setVisible (true);
    EXPECT_EQ (bar.getShownValue(), 0.9);
    EXPECT_FALSE (bar.isGliding());
}

//==============================================================================
// Each step of the bar repaints only what it changes, and the display then shows exactly what a
// whole repaint would. The repaints the bar asks for are collected as a window's peer collects
// them and painted at each frame into one lasting image, which is compared pixel for pixel with
// a whole repaint of the bar as it is.
namespace
{
    /** Exposes the protected paint, as the peer's frame calls it. */
    class PaintableBar : public GlidingProgressBar
    {
    public:
        using GlidingProgressBar::GlidingProgressBar;
        using GlidingProgressBar::paint;
    };

    /** Collects every area the component asks to repaint (the toolkit hands each to it). */
    struct RepaintLog : juce::CachedComponentImage
    {
        explicit RepaintLog (juce::Component& c) : component (c) {}
        // Empty because the fixture paints the bar by calling its paint method directly. This
        // object serves only to listen for repaint requests.
        void paint (juce::Graphics&) override {}
        // A request for the whole component arrives without an area, so the full bounds are
        // logged. Returning true lets the component carry on with its normal repaint handling.
        bool invalidateAll() override { dirty.add (component.getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { dirty.add (area); return true; }
        void releaseResources() override {}
        juce::Component& component;
        juce::RectangleList<int> dirty;
    };

    /** Any pixel the bar leaves unpainted shows as this. */
    const juce::Colour unpainted (255, 0, 255);

    // Imitates a window: the bar's requests gather in the log, frame paints them into the lasting
    // image, and sameAsWhole compares that image with a full painting. A change that the bar
    // forgets to request stays visible in the image as an old pixel.
    struct PartialBarFixture : ::testing::Test
    {
        ProgressLookAndFeel look;
        double progress = 0.0;
        PaintableBar bar { progress };
        // Ownership passes to the bar in SetUp. The raw pointer is kept to read the log and is
        // valid for as long as the bar holds it.
        RepaintLog* log = new RepaintLog (bar);   // the bar owns it
        juce::Image shown;                        // what the display holds
        juce::RectangleList<int> everyFrame;      // all that the frames painted, for the checks

        void SetUp() override
        {
            bar.setLookAndFeel (&look);
            bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (8, 8, 8));
            bar.setSize (386, 20);
            // Installed before the bar is made visible, so that the repaint caused by showing it
            // is logged and the first frame paints the whole bar.
            bar.setCachedComponentImage (log);
            bar.setVisible (true);
            frame();
        }
        void TearDown() override { bar.setLookAndFeel (nullptr); }

        // Paints the bar's present state without a clip and without touching the log or the
        // lasting image, so it can be called between frames.
        juce::Image whole()
        {
            juce::Image image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
            image.clear (image.getBounds(), unpainted);
            juce::Graphics g (image);
            bar.paint (g);
            return image;
        }

        /** The first pixel where the display differs from a whole repaint, if any. */
        ::testing::AssertionResult sameAsWhole()
        {
            const auto expected = whole();
            const juce::Image::BitmapData a (shown, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData b (expected, juce::Image::BitmapData::readOnly);
            // Whole rows are compared as bytes first, which keeps the check cheap enough to run
            // after each frame. Both images have the same format, and the length counts pixels
            // alone, 386 * 4 = 1544 bytes, leaving out any padding at the row's end. Single pixels
            // are looked at only in a row that differs, to name the first one.
            for (int y = 0; y < expected.getHeight(); ++y)
                if (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (expected.getWidth() * a.pixelStride)) != 0)
                    for (int x = 0; x < expected.getWidth(); ++x)
                        if (a.getPixelColour (x, y) != b.getPixelColour (x, y))
                            return ::testing::AssertionFailure()
                                   << "pixel " << x << "," << y << " is " << a.getPixelColour (x, y).toDisplayString (true)
                                   << ", a whole repaint " << b.getPixelColour (x, y).toDisplayString (true)
                                   << " at " << bar.getShownValue();
            return ::testing::AssertionSuccess();
        }

        /** A frame of the display: what waits is painted, the rest keeps what it showed. */
        void frame()
        {
            // A changed size starts again from the marker colour, so after a resize the bar has to
            // ask for all of its area or the marker remains and the comparison fails.
            if (! shown.isValid() || shown.getBounds() != bar.getLocalBounds())
            {
                shown = juce::Image (juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
                shown.clear (shown.getBounds(), unpainted);
            }
            if (log->dirty.isEmpty())
                return;
            {
                juce::Graphics g (shown);
                // The clip holds painting to the requested areas, as in a real window. Without it
                // each frame would be a whole repaint and a missing request could not be found.
                g.reduceClipRegion (log->dirty);
                bar.paint (g);
            }
            // Added before the log is cleared. A rectangle list cuts off what it already contains,
            // so an area painted in several frames is counted once.
            everyFrame.add (log->dirty);
            log->dirty.clear();
        }

        /** Lets the bar glide with a frame every few milliseconds; after each, the display must
            hold exactly a whole repaint of the value the bar shows. */
        ::testing::AssertionResult glideAndCompare()
        {
            for (int frames = 0; frames < 2000; ++frames)
            {
                // Read before the frame is painted: if the glide ended during the last pump, its
                // final request is still waiting and must be painted and compared before the loop
                // returns.
                const bool more = bar.isGliding();
                frame();
                if (auto difference = sameAsWhole(); ! difference)
                    return difference;
                if (! more)
                    return ::testing::AssertionSuccess();
                testkit::pumpFor (5);
            }
            // Reached after 2000 rounds of 5 ms, about 10 seconds of pumping, so a timer that
            // never stops fails the test instead of blocking it.
            return ::testing::AssertionFailure() << "the bar never arrived";
        }
    };
}

TEST_F (PartialBarFixture, EveryStateLooksAsAWholeRepaintWould)
{
    struct Step { double value; float phase; int width; int height; };
    struct Sequence { const char* what; std::vector<Step> steps; };
    // A phase of -1 means no waiting band. The values 0.4149 and 0.4151 lie on either side of 41.5
    // %, where a rounded percentage changes although the fill moves by less than a tenth of a
    // pixel. The sequences share one bar, so each also starts from the end of the one before.
    const Sequence sequences[] = {
        { "forward steps, a percent and less at a time",
          { { 0.01, -1, 386, 20 }, { 0.02, -1, 386, 20 }, { 0.0333, -1, 386, 20 }, { 0.0349, -1, 386, 20 },
            { 0.125, -1, 386, 20 }, { 0.4149, -1, 386, 20 }, { 0.4151, -1, 386, 20 }, { 0.99, -1, 386, 20 },
            { 0.996, -1, 386, 20 }, { 1.0, -1, 386, 20 } } },
        { "a step back", { { 0.6, -1, 386, 20 }, { 0.4, -1, 386, 20 }, { 0.095, -1, 386, 20 }, { 0.0, -1, 386, 20 } } },
        { "0 to 100 in one glide", { { 0.0, -1, 386, 20 }, { 1.0, -1, 386, 20 } } },
        { "the waiting band, and steps under it",
          { { 0.3, -1, 386, 20 }, { 0.3, 0.0f, 386, 20 }, { 0.3, 0.25f, 386, 20 }, { 0.31, 0.25f, 386, 20 },
            { 0.32, 0.5f, 386, 20 }, { 0.5, 0.5f, 386, 20 }, { 0.5, 1.0f, 386, 20 }, { 0.51, -1, 386, 20 } } },
        { "a resize", { { 0.5, -1, 386, 20 }, { 0.5, -1, 300, 20 }, { 0.52, -1, 300, 20 }, { 0.52, -1, 386, 24 },
                        { 0.7, -1, 386, 24 }, { 0.7, -1, 386, 20 } } },
    };
    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.what);
        for (const auto& step : sequence.steps)
        {
            SCOPED_TRACE (juce::String (step.value) + " phase " + juce::String (step.phase) + " "
                          + juce::String (step.width) + "x" + juce::String (step.height));
            bar.setSize (step.width, step.height);
            // The phase is set in the look, which leaves it to the caller to repaint the bar. This
            // is done only when it changes: a full repaint at each step would hide mistakes in the
            // partial ones made under a standing band.
            if (step.phase != look.getWaitingPhase())
            {
                look.setWaitingPhase (step.phase);   // as the window's waiting sign does
                bar.repaint();
            }
            progress = step.value;
            bar.refresh();
            // Stops at the first difference, because the lasting image would carry a wrong pixel
            // into later steps and report it again.
            ASSERT_TRUE (glideAndCompare());
        }
    }

    // A new colour repaints it all too.
    bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (40, 0, 0));
    // The comparison image is already painted in the new colour, so any part the bar did not ask
    // to repaint would still show the old one.
    EXPECT_TRUE (glideAndCompare());
}

// And it is partial: a step of a percent repaints a sliver and the percentage, a step within
// the same percentage its fill's end alone.
TEST_F (PartialBarFixture, AStepRepaintsItsFillsEndAndTheTextAlone)
{
    // Brings the bar to rest at 0.41 first, so that the large glide from 0 is not counted in the
    // measurements below.
    progress = 0.41;
    bar.refresh();
    ASSERT_TRUE (glideAndCompare());

    struct Case { const char* what; double value; int maxPixels; };
    // The limits are a fifth of the bar's 7720 pixels, 1544, for a new percentage with its text,
    // and two full columns, 40, for the fill's end alone. From 0.42 to 0.421 the end moves from
    // 162.44 to 162.82, within one column.
    for (const Case c : { Case { "a percent", 0.42, 386 * 20 / 5 }, Case { "within the percent", 0.4210, 2 * 20 },
                          Case { "nothing new", 0.4210, 0 } })
    {
        SCOPED_TRACE (c.what);
        everyFrame.clear();
        progress = c.value;
        bar.refresh();
        ASSERT_TRUE (glideAndCompare());
        int pixels = 0;
        // The rectangles in the list do not overlap, so adding up their areas gives the number of
        // different pixels painted during the whole glide.
        for (const auto& r : everyFrame)
            pixels += r.getWidth() * r.getHeight();
        EXPECT_LE (pixels, c.maxPixels) << "repainted " << everyFrame.getBounds().toString();
        if (c.maxPixels > 0)
        {
            // The upper limit alone would also be met by a bar that asks for nothing, so a real
            // change must paint something.
            EXPECT_GT (pixels, 0) << "a change repainted nothing";
        }
    }
}

// The text's area holds every pixel the percentage touches, for each percentage and for the
// bar at two sizes.
TEST_F (BarFixture, TextAreaHoldsAllOfTheTextsInk)
{
    for (const auto& [width, height] : { std::pair { 386, 20 }, std::pair { 160, 31 } })
    {
        // The same bar without text. Wherever an image with text differs from it, the text has
        // left ink, faint anti-aliased edges included.
        const juce::Image plain = render (width, height, 0.0, {});
        for (int percent = 0; percent <= 100; ++percent)
        {
            const juce::String text = juce::String (percent) + "%";
            const auto area = ProgressLookAndFeel::getTextArea (width, height, text);
            const juce::Image image = render (width, height, 0.0, text);
            int ink = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (image.getPixelAt (x, y) != plain.getPixelAt (x, y))
                    {
                        ++ink;
                        ASSERT_TRUE (area.contains (x, y)) << text << " at " << x << "," << y << " outside " << area.toString()
                                                           << " in " << width << "x" << height;
                    }
            EXPECT_GT (ink, 0) << text;
            // An area as large as the bar would contain all ink and pass the check above, so it
            // must also be narrower than half the bar: under 193 or under 80 pixels for the two
            // sizes.
            EXPECT_LT (area.getWidth(), width / 2) << text << ": the area is not the text's";
        }
    }
    // With no text there is nothing to repaint, so the area has to be empty and not a leftover of
    // the minimum size.
    EXPECT_TRUE (ProgressLookAndFeel::getTextArea (386, 20, {}).isEmpty());
}
