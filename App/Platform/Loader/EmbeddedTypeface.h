/*
    Turns one built-in font file into the toolkit's typeface, the way this system's font back
    end needs it loaded.
*/
#pragma once

#include "EmbeddedFonts.h"

#include <juce_graphics/juce_graphics.h>

/** The typeface of a built-in face: its own glyphs and metrics, its weight in its style name.
    Called once per face (FontResolver keeps the result). */
juce::Typeface::Ptr loadEmbeddedTypeface (const EmbeddedFont& font);
