/*
    Font resolution, the same on every system: the typefaces are the build-time subsets of
    installed fonts that fontconfig chose for each font name of the language resource (see
    EmbeddedFonts.h), loaded from memory on first use (as this system's font back end needs it,
    EmbeddedTypeface.h) and shared from then on.
*/
#include "FontResolver.h"

#include "EmbeddedFonts.h"
#include "EmbeddedTypeface.h"

#include <mutex>
#include <vector>

namespace
{
    /** The name the build files the all-languages typeface under (MakeFontSubsets.py). */
    const char* const defaultSansName = "<Sans-Serif>";

    struct FaceCache
    {
        std::mutex lock;
        std::vector<juce::Typeface::Ptr> faces = std::vector<juce::Typeface::Ptr> ((size_t) numEmbeddedFonts);
    };

    FaceCache& cache()
    {
        static FaceCache instance;
        return instance;
    }

    int findEmbedded (const juce::String& fontName, bool bold)
    {
        for (int i = 0; i < numEmbeddedFonts; ++i)
            if (embeddedFonts[i].bold == bold && fontName.equalsIgnoreCase (embeddedFonts[i].fontName))
                return i;

        return -1;
    }
}

juce::Typeface::Ptr FontResolver::getTypeface (const juce::String& fontName, bool bold)
{
    const int index = findEmbedded (fontName, bold);
    if (index < 0)
        return nullptr;

    auto& faces = cache();
    std::lock_guard<std::mutex> guard (faces.lock);
    auto& face = faces.faces[(size_t) index];

    if (face == nullptr)
        face = loadEmbeddedTypeface (embeddedFonts[index]);

    return face;
}

juce::Typeface::Ptr FontResolver::getTypefaceForFont (const juce::Font& font)
{
    auto name = font.getTypefaceName();

    // The default font may draw any language (the toolkit keeps the typeface it got for a name,
    // so following the current language is no option): it gets the typeface that holds them all.
    if (name == juce::Font::getDefaultSansSerifFontName())
        name = defaultSansName;

    return getTypeface (name, font.isBold());
}

juce::String FontResolver::getResolvedFamily (const juce::String& fontName, bool bold)
{
    const int index = findEmbedded (fontName, bold);
    return index < 0 ? juce::String() : juce::String (embeddedFonts[index].family);
}
