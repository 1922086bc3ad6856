// The image loader and the warning icon it decodes: size, alpha, and the colours that make it a
// yellow triangle with a black border and mark on a transparent ground.
#include <gtest/gtest.h>

#include "ImageLoader.h"

namespace
{
    class ImageLoaderTest : public ::testing::Test
    {
    protected:
        void SetUp() override { ImageLoader::createInstance(); }
        void TearDown() override { ImageLoader::releaseInstance(); }
    };

    TEST_F (ImageLoaderTest, WarningIconDecodesOnceAt56By55WithAlpha)
    {
        auto* loader = ImageLoader::getInstance();
        juce::Image* icon = loader->getImage (0);
        ASSERT_NE (icon, nullptr);
        EXPECT_EQ (icon->getWidth(), 56);
        EXPECT_EQ (icon->getHeight(), 55);
        EXPECT_TRUE (icon->hasAlphaChannel());

        ImageLoader::createInstance();   // a second call keeps the instance and its image
        EXPECT_EQ (ImageLoader::getInstance(), loader);
        EXPECT_EQ (loader->getImage (0), icon);

        EXPECT_EQ (loader->getImage (1), nullptr);
        EXPECT_EQ (loader->getImage (0xFFFFFFFFu), nullptr);
    }

    TEST_F (ImageLoaderTest, WarningIconShowsAYellowTriangleWithABlackMark)
    {
        const juce::Image& icon = *ImageLoader::getInstance()->getImage (0);

        struct Probe { int x, y; const char* what; juce::Colour expected; };
        const Probe probes[] = {
            { 0, 0, "top left corner", juce::Colours::transparentBlack },
            { 55, 0, "top right corner", juce::Colours::transparentBlack },
            { 2, 10, "left of the triangle", juce::Colours::transparentBlack },
            { 28, 1, "above the apex", juce::Colours::transparentBlack },
            { 14, 44, "yellow face, lower left", juce::Colour (0xffffcc00) },
            { 40, 44, "yellow face, lower right", juce::Colour (0xffffcc00) },
            { 28, 14, "yellow face, below the apex", juce::Colour (0xffffcc00) },
            { 28, 25, "exclamation bar", juce::Colours::black },
            { 28, 42, "exclamation dot", juce::Colours::black },
            { 28, 38, "gap between bar and dot", juce::Colour (0xffffcc00) },
            { 28, 50, "bottom border", juce::Colours::black },
        };

        for (const auto& p : probes)
        {
            const auto c = icon.getPixelAt (p.x, p.y);
            if (p.expected.getAlpha() == 0)
                EXPECT_EQ (c.getAlpha(), 0) << p.what;
            else
                EXPECT_EQ (c.getARGB(), p.expected.getARGB()) << p.what << ": " << c.toDisplayString (true);
        }
    }

    TEST_F (ImageLoaderTest, SharpIconIsTheShownIconAtTwiceItsSize)
    {
        // High-scale displays get the icon as the window shows it, stretched into its 64 x 64
        // place, drawn at 128 x 128: the same picture, so 2 x 2 blocks of it average to what
        // the 56 x 55 icon gives stretched into 64 x 64, but with edges twice as fine.
        auto* loader = ImageLoader::getInstance();
        juce::Image* sharp = loader->getSharpImage (0);
        ASSERT_NE (sharp, nullptr);
        EXPECT_EQ (sharp->getWidth(), 128);
        EXPECT_EQ (sharp->getHeight(), 128);
        EXPECT_TRUE (sharp->hasAlphaChannel());
        EXPECT_EQ (loader->getSharpImage (1), nullptr);

        juce::Image shown (juce::Image::ARGB, 64, 64, true);
        {
            juce::Graphics g (shown);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (*loader->getImage (0), 0, 0, 64, 64, 0, 0, 56, 55, false);
        }

        double alphaDifference = 0.0;
        int partlyCoveredSharp = 0, partlyCoveredShown = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                int alpha = 0;
                for (int k = 0; k < 4; ++k)
                    alpha += sharp->getPixelAt (2 * x + k % 2, 2 * y + k / 2).getAlpha();
                alphaDifference += std::abs (alpha / 4.0 - shown.getPixelAt (x, y).getAlpha());
                if (const int a = shown.getPixelAt (x, y).getAlpha(); a > 20 && a < 235)
                    ++partlyCoveredShown;
            }
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                if (const int a = sharp->getPixelAt (x, y).getAlpha(); a > 20 && a < 235)
                    ++partlyCoveredSharp;

        EXPECT_LT (alphaDifference / (64 * 64), 6.0) << "not the same shape as the shown icon";
        // Along an outline twice as long, a sharp edge has at most about twice as many partly
        // covered pixels as the shown icon (measured: 228 against 268); the 56 x 55 picture
        // blown up to 128 x 128 has four times as many (1088).
        EXPECT_LT (partlyCoveredSharp, 2 * partlyCoveredShown)
            << partlyCoveredSharp << " partly covered pixels at 128 x 128 against " << partlyCoveredShown << " at 64 x 64";

        const juce::Colour yellow (0xffffcc00);
        EXPECT_EQ (sharp->getPixelAt (64, 89).getARGB(), yellow.getARGB()) << "yellow gap between bar and dot";
        EXPECT_EQ (sharp->getPixelAt (64, 56).getARGB(), juce::Colours::black.getARGB()) << "exclamation bar";
        EXPECT_EQ (sharp->getPixelAt (2, 2).getAlpha(), 0) << "corner";
    }

    TEST_F (ImageLoaderTest, ReleaseAndRecreateDecodesAgain)
    {
        ImageLoader::releaseInstance();
        ImageLoader::releaseInstance();   // a second release is harmless

        auto* loader = ImageLoader::getInstance();
        ASSERT_NE (loader, nullptr);
        ASSERT_NE (loader->getImage (0), nullptr);
        EXPECT_EQ (loader->getImage (0)->getWidth(), 56);

        juce::Image* slot = reinterpret_cast<juce::Image*> (&slot);
        loader->Load (1, &slot);
        EXPECT_EQ (slot, nullptr);
    }
}
