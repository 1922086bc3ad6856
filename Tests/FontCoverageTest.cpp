// Every language must draw with a typeface that holds all of its glyphs: each code point of its
// strings and of its name has an outline in the very typeface the look-and-feels hand out. And
// the typeface must have the widths the texts were laid out for: every line that the window
// gives exactly one line of its own fits there, unsqueezed, in every language.
#include <gtest/gtest.h>

#include "EmbeddedFonts.h"
#include "FontResolver.h"
#include "TxtLoader.h"

#include <string>

namespace
{
    class FontCoverage : public ::testing::Test
    {
    protected:
        void SetUp() override { loader = TxtLoader::getInstance(); }
        void TearDown() override { TxtLoader::releaseInstance(); }

        TxtLoader* loader = nullptr;
    };

    bool isBlank (juce::juce_wchar c)
    {
        return c == ' ' || c == 0x3000 || c < 0x20;
    }

    /** The glyph `face` draws `c` with, as its own layout numbers it (a character code on
        some systems, an index into the font on others). */
    int glyphFor (juce::Typeface& face, juce::juce_wchar c)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        return glyphs.size() == 1 ? glyphs.getFirst() : -1;
    }

    /** The characters of `text` that `face` has no outline for, each once. */
    juce::String missingGlyphs (juce::Typeface& face, const juce::String& text)
    {
        juce::String missing;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            juce::Path outline;
            const int glyph = isBlank (c) ? -1 : glyphFor (face, c);
            if (! isBlank (c) && (glyph < 0 || ! face.getOutlineForGlyph (glyph, outline) || outline.isEmpty())
                && ! missing.containsChar (c))
                missing += juce::String::charToString (c);
        }
        return missing;
    }

    TEST_F (FontCoverage, EveryLanguagesTypefaceHasEveryGlyphOfItsTexts)
    {
        for (unsigned int locale = 0; locale < 12; ++locale)
        {
            juce::String texts[24];
            loader->Load (locale, FLG_STR, texts, 24);
            juce::String all = *loader->getLang (locale) + "0123456789.%";   // digits of the versions
            for (auto& t : texts)
                all += t;

            for (const bool bold : { false, true })
            {
                const auto style = bold ? juce::Font::bold : juce::Font::plain;
                const auto fontName = *loader->getFont (locale);

                // The language's own font, and the toolkit's default font, which may draw any language.
                for (const auto& font : { juce::Font (fontName, 15.0f, style), juce::Font (15.0f, style) })
                {
                    auto face = FontResolver::getTypefaceForFont (font);
                    ASSERT_NE (face, nullptr) << "locale " << locale << " font " << font.getTypefaceName();

                    EXPECT_TRUE (missingGlyphs (*face, all).isEmpty())
                        << "locale " << locale << (bold ? " bold" : " plain") << " (" << font.getTypefaceName() << " -> "
                        << face->getName() << ") lacks: " << missingGlyphs (*face, all).toStdString();
                }
            }
        }
    }

    TEST_F (FontCoverage, EachFontNameAndWeightIsOneSharedTypeface)
    {
        auto plain = FontResolver::getTypeface ("Heiti SC", false);
        auto bold = FontResolver::getTypeface ("Heiti SC", true);
        ASSERT_NE (plain, nullptr);
        ASSERT_NE (bold, nullptr);
        EXPECT_NE (plain.get(), bold.get());
        EXPECT_EQ (FontResolver::getTypeface ("heiti sc", false).get(), plain.get());
        EXPECT_EQ (FontResolver::getTypefaceForFont (juce::Font ("Heiti SC", 20.0f, juce::Font::bold)).get(), bold.get());

        // The Chinese, Korean and Japanese names each get their own script's face.
        EXPECT_NE (FontResolver::getTypeface ("Heiti TC", false).get(), plain.get());
        EXPECT_EQ (FontResolver::getResolvedFamily ("AppleGothic Regular", false).contains ("KR"), true)
            << FontResolver::getResolvedFamily ("AppleGothic Regular", false);

        EXPECT_EQ (FontResolver::getTypeface ("No Such Font", false), nullptr);
        EXPECT_EQ (FontResolver::getTypefaceForFont (juce::Font ("No Such Font", 12.0f, 0)), nullptr);
        EXPECT_TRUE (FontResolver::getResolvedFamily ("No Such Font", false).isEmpty());
    }

    TEST_F (FontCoverage, DefaultSansIsOneTypefaceWhateverTheLanguage)
    {
        const juce::Font defaultFont (15.0f);
        ASSERT_EQ (defaultFont.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

        loader->setLocale (10);
        auto face = FontResolver::getTypefaceForFont (defaultFont);
        ASSERT_NE (face, nullptr);
        loader->setLocale (0);
        EXPECT_EQ (FontResolver::getTypefaceForFont (defaultFont).get(), face.get());
        TxtLoader::releaseInstance();
        EXPECT_EQ (FontResolver::getTypefaceForFont (defaultFont).get(), face.get());

        auto bold = FontResolver::getTypefaceForFont (juce::Font (15.0f, juce::Font::bold));
        ASSERT_NE (bold, nullptr);
        EXPECT_NE (bold.get(), face.get());
        EXPECT_TRUE (bold->getStyle().containsIgnoreCase ("bold")) << bold->getStyle();
    }

    TEST_F (FontCoverage, TextDrawnInTheResolvedTypefaceHasWidthAndHeight)
    {
        // A glyph arrangement as the window builds it: the typeface reaches it through the font.
        loader->setLocale (11);
        juce::Font font (FontResolver::getTypeface (*loader->getFont(), false));
        font.setHeight (16.0f);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, *loader->getString (9), 0.0f, 0.0f);
        const auto bounds = glyphs.getBoundingBox (0, -1, true);
        EXPECT_GT (bounds.getWidth(), 16.0f * 10);
        EXPECT_GT (bounds.getHeight(), 8.0f);
    }

    /** The ascent share of the line height the font file states (its horizontal header). */
    float statedAscent (const EmbeddedFont& font)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (font.data);
        auto u16 = [&] (int at) { return (int) ((bytes[at] << 8) | bytes[at + 1]); };
        auto s16 = [&] (int at) { return (int) (int16_t) u16 (at); };
        const int tables = u16 (4);
        for (int i = 0; i < tables && 12 + 16 * (i + 1) <= font.size; ++i)
        {
            const int record = 12 + 16 * i;
            if (std::string (font.data + record, 4) == "hhea")
            {
                const int at = (u16 (record + 8) << 16) | u16 (record + 10);
                const int ascender = s16 (at + 4), descender = s16 (at + 6);
                return (float) ascender / (float) (ascender - descender);
            }
        }
        return -1.0f;
    }

    TEST_F (FontCoverage, EveryBuiltInFaceIsLoadedAsItself)
    {
        // A system that finds fonts by name may hand out another face of the same name instead:
        // the installed font a face was cut from (other line metrics: the CJK faces here have
        // theirs fitted to the texts), or the plain face for the bold one.
        const juce::String sample ("Update Version: Ver. 1.23 (KVX-520)");
        for (int i = 0; i < numEmbeddedFonts; ++i)
        {
            const auto& font = embeddedFonts[i];
            auto face = FontResolver::getTypeface (font.fontName, font.bold);
            ASSERT_NE (face, nullptr) << font.fontName;
            const juce::String which = juce::String (font.fontName) + (font.bold ? " bold" : " plain");

            const float stated = statedAscent (font);
            ASSERT_GT (stated, 0.0f) << which << ": no horizontal header";
            EXPECT_NEAR (face->getAscent(), stated, 0.002f) << which << " (" << face->getName() << ")";
            EXPECT_EQ (face->getStyle().containsIgnoreCase ("bold"), font.bold) << which << ": style " << face->getStyle();

            if (font.bold)
            {
                auto plain = FontResolver::getTypeface (font.fontName, false);
                ASSERT_NE (plain, nullptr) << font.fontName;
                EXPECT_GT (face->getStringWidth (sample), plain->getStringWidth (sample) * 1.02f)
                    << which << " is no wider than the plain face";
            }
        }
    }

    //==============================================================================
    // The instruction panels give each line of their texts a line of its own: the not-recognised
    // line (text 20) and step 2 (text 22) one line, steps 1 (text 21) and the connect line
    // (text 23) one line per line break they hold. The toolkit wraps each part of a text that
    // holds a line break at the width, so such a part must fit as it is: a face wider than the
    // one the translations were written for breaks it, leaving an orphan word on a line of its
    // own. A text without a line break is squeezed into its one line, down to 0.7 of its width,
    // and cut with an ellipsis beyond that.
    enum class Weight { plain, bold };
    /** The language's body height (10 for Chinese and Japanese), or 13 in every language. */
    enum class Height { body, always13 };

    struct PanelLine
    {
        int textId;
        Weight weight;
        Height height;
        float width;         // at the window's width of 426
        const char* where;
    };

    const PanelLine panelLines[] = {
        { 20, Weight::bold, Height::always13, 426.0f - (105 + 15), "not recognised, not-connected screen" },
        { 21, Weight::plain, Height::body, 426.0f - (105 + 15), "step 1, not-connected and failed screens" },
        { 22, Weight::plain, Height::body, 426.0f - (105 + 15), "step 2, not-connected and failed screens" },
        { 23, Weight::plain, Height::body, 426.0f - (40 + 20), "connect line, connected screen" },
    };

    constexpr float minimumHorizontalScale = 0.7f;

    float bodyHeightOf (unsigned int locale)
    {
        return (locale == 8 || locale == 9 || locale == 11) ? 10.0f : 13.0f;
    }

    TEST_F (FontCoverage, EveryPanelLineFitsOnItsLineInEveryLanguage)
    {
        for (unsigned int locale = 0; locale < 12; ++locale)
        {
            juce::String texts[24];
            loader->Load (locale, FLG_STR, texts, 24);
            const auto fontName = *loader->getFont (locale);

            for (const auto& panel : panelLines)
            {
                const bool bold = panel.weight == Weight::bold;
                auto face = FontResolver::getTypeface (fontName, bold);
                ASSERT_NE (face, nullptr) << fontName;
                juce::Font font (face);
                font.setHeight (panel.height == Height::body ? bodyHeightOf (locale) : 13.0f);

                const auto text = texts[panel.textId].replace ("%s", texts[1]);
                const bool wrapped = text.containsChar ('\n');
                const float room = wrapped ? panel.width : panel.width / minimumHorizontalScale;
                for (const auto& line : juce::StringArray::fromLines (text))
                {
                    const float natural = font.getStringWidthFloat (line);
                    EXPECT_LE (natural, room)
                        << "locale " << locale << ", text " << panel.textId << " (" << panel.where << ") in "
                        << FontResolver::getResolvedFamily (fontName, bold) << ": \"" << line
                        << "\" is " << natural << " px wide, its line " << panel.width
                        << (wrapped ? " (a part of a text with a line break: never squeezed)" : " (squeezed to 0.7 at most)");
                }
            }
        }
    }

    TEST_F (FontCoverage, HelveticaAndArialResolveToTheirMetricCompatibleFace)
    {
        // Both are drawn to the same widths; a face of other widths (DejaVu Sans is about 15 %
        // wider) breaks lines the translations were fitted to.
        for (const char* name : { "Helvetica Neue", "Arial" })
            for (const bool bold : { false, true })
            {
                const auto family = FontResolver::getResolvedFamily (name, bold);
                EXPECT_TRUE (family == "Liberation Sans" || family == "Nimbus Sans" || family == "Arimo")
                    << name << (bold ? " bold" : "") << " -> " << family;
            }
    }
}

