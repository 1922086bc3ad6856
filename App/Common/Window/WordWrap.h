/*
    Line breaks for the window's boxes of many lines. The toolkit squeezes a text of up to
    1/0.7 times its box's width onto one line even when the box has room for more, and when it
    does break a long text it breaks at hyphens too, splitting "KVX-520". Here a text is broken
    at its spaces only, at its natural width, and a last line of a single word takes the word
    before it along where that still fits.
*/
#pragma once

#include <juce_graphics/juce_graphics.h>

class WordWrap
{
public:
    /** The text with the line breaks that lay it into a box `width` wide and at most `maxLines`
        lines high without squeezing it; each part of a text that already holds line breaks is
        broken the same way, without a limit (the toolkit lays such parts line by line). The
        text comes back unchanged when it fits as it is, when the box has one line, or when it
        cannot be laid out unsqueezed (a word wider than the box, too many lines): the toolkit's
        fitting then decides, as before. */
    static juce::String intoBox (const juce::Font& font, const juce::String& text, float width, int maxLines);

    /** The width of one line as the toolkit measures it: from the left of its first glyph to
        the right of its last visible one. */
    static float lineWidth (const juce::Font& font, const juce::String& line);

private:
    /** The lines of one part (no line break inside) broken at its spaces, or nothing when a
        word does not fit on a line of its own or the lines would be more than maxLines. */
    static juce::StringArray breakAtSpaces (const juce::Font& font, const juce::String& part, float width, int maxLines);
};
