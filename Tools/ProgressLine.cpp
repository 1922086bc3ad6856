/*
    The progress line's layout: "[#####-----]  42%  00:12", the bar taking what the text leaves.
*/
#include "ProgressLine.h"

namespace
{
    constexpr int smallestBar = 5;

    juce::String clockText (double seconds)
    {
        // Fractions are dropped and negative times count as zero. Minutes never carry into hours,
        // so 3725 s gives "62:05".
        const int s = juce::jmax (0, (int) seconds);
        return juce::String (s / 60).paddedLeft ('0', 2) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
    }
}

// The order matters to render, which tries the texts front to back and falls back on the last:
// each list must be non-empty and end with its shortest text.
juce::StringArray ProgressLine::statusTexts() const
{
    const auto waited = juce::String (waitedSeconds);
    const auto limit = juce::String (limitSeconds);
    switch (state)
    {
        case State::waiting:
            return { "waiting for the controller: " + waited + " s of " + limit + " s",
                     "waiting: " + waited + " s of " + limit + " s",
                     "waiting " + waited + "/" + limit + " s" };
        case State::failed:
            return { "failed after " + clockText (elapsedSeconds), "failed" };
        case State::complete:
            return { "complete in " + clockText (elapsedSeconds), "complete" };
        case State::running:
            break;
    }
    return { clockText (elapsedSeconds) };
}

juce::String ProgressLine::render (int columns) const
{
    if (columns <= 0)
        columns = 80;
    const int room = columns - 1;
    // The clamp also keeps filled between 0 and bar, so neither repeat count below can go
    // negative.
    const int shown = state == State::failed ? juce::jlimit (0, 99, percent) : juce::jlimit (0, 100, percent);
    const auto percentText = juce::String (shown).paddedLeft (' ', 3) + "%";

    const auto texts = statusTexts();
    for (const auto& text : texts)
    {
        // "[" bar "] " percent "  " text
        const int bar = room - 2 - 1 - percentText.length() - 2 - text.length();
        // With 40 columns, 42 percent and "00:12", room is 39 and bar is 39 - 2 - 1 - 4 - 2 - 5 =
        // 25. Too short a bar moves on to the next text.
        if (bar >= smallestBar)
        {
            // Rounds down: 42 * 25 / 100 gives 10 cells, and only 100 percent fills the bar.
            const int filled = shown * bar / 100;
            return "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", bar - filled) + "] "
                   + percentText + "  " + text;
        }
    }
    // No room for a bar: the percentage and the shortest text, cut to the width.
    return (percentText.trimStart() + " " + texts[texts.size() - 1]).substring (0, juce::jmax (0, room));
}
