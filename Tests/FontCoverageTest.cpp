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
                const auto fontName = *loader->getFont (locale);
                auto face = FontResolver::getTypefaceForFont (juce::Font (fontName, 15.0f, bold ? juce::Font::bold : juce::Font::plain));
                ASSERT_NE (face, nullptr) << "locale " << locale << " font " << fontName;

                juce::String missing;
                for (auto p = all.getCharPointer(); ! p.isEmpty(); ++p)
                {
                    const auto c = *p;
                    juce::Path outline;
                    if (! isBlank (c) && (! face->getOutlineForGlyph ((int) c, outline) || outline.isEmpty())
                        && ! missing.containsChar (c))
                        missing += juce::String::charToString (c);
                }

                EXPECT_TRUE (missing.isEmpty())
                    << "locale " << locale << (bold ? " bold" : " plain") << " (" << fontName << " -> "
                    << FontResolver::getResolvedFamily (fontName, bold) << ") lacks: " << missing.toStdString();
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

    TEST_F (FontCoverage, DefaultSansFollowsTheCurrentLanguage)
    {
        loader->setLocale (10);
        const juce::Font defaultFont (15.0f);
        ASSERT_EQ (defaultFont.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (FontResolver::getTypefaceForFont (defaultFont).get(), FontResolver::getTypeface ("AppleGothic Regular", false).get());

        loader->setLocale (6);
        EXPECT_EQ (FontResolver::getTypefaceForFont (juce::Font (15.0f, juce::Font::bold)).get(),
                   FontResolver::getTypeface ("Helvetica Neue", true).get());

        TxtLoader::releaseInstance();   // no loader: English's font
        EXPECT_EQ (FontResolver::getTypefaceForFont (defaultFont).get(), FontResolver::getTypeface ("Arial", false).get());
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
