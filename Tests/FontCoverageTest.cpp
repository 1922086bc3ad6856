// Every language must draw with a typeface that holds all of its glyphs: each code point of its
// strings and of its name has an outline in the very typeface the look-and-feels hand out.
#include <gtest/gtest.h>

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

    /** The characters of `text` that `face` has no outline for, each once. */
    juce::String missingGlyphs (juce::Typeface& face, const juce::String& text)
    {
        juce::String missing;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            juce::Path outline;
            if (! isBlank (c) && (! face.getOutlineForGlyph ((int) c, outline) || outline.isEmpty())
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
}
