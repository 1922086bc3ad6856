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
