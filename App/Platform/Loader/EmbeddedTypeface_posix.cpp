/*
    Built-in typefaces on POSIX systems: the toolkit reads the font file from memory as it is,
    names and style included (on Linux its FreeType back end).
*/
#include "EmbeddedTypeface.h"

juce::Typeface::Ptr loadEmbeddedTypeface (const EmbeddedFont& font)
{
    return juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
}
