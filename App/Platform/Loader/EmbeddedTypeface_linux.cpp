/*
    Built-in typefaces on Linux: the toolkit's FreeType back end reads the font file from memory
    as it is, names and style included.
*/
#include "EmbeddedTypeface.h"

juce::Typeface::Ptr loadEmbeddedTypeface (const EmbeddedFont& font)
{
    return juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
}
