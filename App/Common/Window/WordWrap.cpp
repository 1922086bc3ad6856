/*
    Line breaks for the window's boxes of many lines: at spaces, unsqueezed, no lone last word.
*/
#include "WordWrap.h"

#include <limits>

namespace
{
    // The toolkit starts a new line when a glyph's right edge reaches the box's; a line of
    // ours stays clear of that edge by a little more than its rounding.
    constexpr float edgeMargin = 0.01f;
}

float WordWrap::lineWidth (const juce::Font& font, const juce::String& line)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, line, 0.0f, 0.0f);
    for (int i = glyphs.getNumGlyphs(); --i >= 0;)
        if (! glyphs.getGlyph (i).isWhitespace())
            return glyphs.getGlyph (i).getRight() - glyphs.getGlyph (0).getLeft();
    return 0.0f;
}

juce::StringArray WordWrap::breakAtSpaces (const juce::Font& font, const juce::String& part, float width, int maxLines)
{
    // Leading spaces stay with the first line (a translation may indent its second line).
    const int firstVisible = part.length() - part.trimStart().length();
    const juce::String indent = part.substring (0, firstVisible);
    const auto words = juce::StringArray::fromTokens (part.substring (firstVisible).trimEnd(), " ", "");

    auto fits = [&] (const juce::String& line) { return lineWidth (font, line) <= width - edgeMargin; };

    juce::StringArray lines;
    juce::String current;
    for (const auto& word : words)
    {
        if (word.isEmpty())
            continue;
        const auto candidate = current.isEmpty() ? (lines.isEmpty() ? indent : juce::String()) + word : current + " " + word;
        if (fits (candidate))
        {
            current = candidate;
            continue;
        }
        if (current.isEmpty() || ! fits (word))
            return {};
        lines.add (current);
        current = word;
    }
    if (current.isNotEmpty())
        lines.add (current);

    // A lone word on the last line takes the one before it along, where both still fit there.
    if (lines.size() >= 2 && ! lines[lines.size() - 1].containsChar (' '))
    {
        const auto& previous = lines[lines.size() - 2];
        const int cut = previous.lastIndexOfChar (' ');
        if (cut > 0 && previous.substring (0, cut).trim().isNotEmpty())
        {
            const auto moved = previous.substring (cut + 1) + " " + lines[lines.size() - 1];
            if (fits (moved))
            {
                lines.set (lines.size() - 2, previous.substring (0, cut).trimEnd());
                lines.set (lines.size() - 1, moved);
            }
        }
    }

    if (lines.size() > maxLines)
        return {};
    return lines;
}

juce::String WordWrap::intoBox (const juce::Font& font, const juce::String& text, float width, int maxLines)
{
    if (! text.containsAnyOf ("\r\n"))
    {
        // One line of its own is the toolkit's to fit; so is a text that already fits.
        const auto trimmed = text.trim();
        if (maxLines <= 1 || lineWidth (font, trimmed) <= width)
            return text;
        const auto lines = breakAtSpaces (font, trimmed, width, maxLines);
        return lines.isEmpty() ? text : lines.joinIntoString ("\n");
    }

    // Each part of a text with line breaks is laid out at its natural width; only a part that
    // would wrap is broken here, and one that cannot be is left to the toolkit's wrapping.
    juce::StringArray parts;
    parts.addTokens (text, "\n", "");
    for (int i = 0; i < parts.size(); ++i)
    {
        const auto part = parts[i].trimCharactersAtEnd ("\r");
        if (part.trim().isEmpty() || lineWidth (font, part) <= width - edgeMargin)
            continue;
        const auto lines = breakAtSpaces (font, part, width, std::numeric_limits<int>::max());
        if (! lines.isEmpty())
            parts.set (i, lines.joinIntoString ("\n"));
    }
    return parts.joinIntoString ("\n");
}
