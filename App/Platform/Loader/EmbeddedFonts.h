/*
    The typefaces built into the program, one per font name of the language resource and weight,
    each a subset of an installed font that holds every character of its languages. The table is
    generated at build time (App/Binary/MakeFontSubsets.py); FontResolver is its only reader.
*/
#pragma once

/** One built-in typeface: a complete font file in memory. */
struct EmbeddedFont
{
    const char* fontName;   // the macOS name from the language resource, e.g. "Heiti SC"
    bool bold;
    const char* family;     // the family of the installed font it was cut from
    const char* faceName;   // the family name the file itself carries, this face's alone
    const char* data;       // the font file's bytes
    int size;
};

extern const EmbeddedFont embeddedFonts[];
extern const int numEmbeddedFonts;
