/*
    kvx-update's progress line on a terminal: a bar, the percentage and what is going on, laid
    out for the terminal's width so that the line never wraps, down to very narrow terminals.
*/
#pragma once

#include <juce_core/juce_core.h>

struct ProgressLine
{
    enum class State
    {
        running,     // answers are coming: the time since the update started is shown
        waiting,     // no answer for a while: what is awaited and for how long
        failed,      // the update failed: the bar stays where the transfer stopped
        complete
    };

    int percent = 0;              // 0 to 100; a failed line never shows 100
    State state = State::running;
    double elapsedSeconds = 0.0;  // since the update started
    int waitedSeconds = 0;        // waiting: how long the answer has been awaited ...
    int limitSeconds = 0;         // ... of at most this long

    /** The line for a terminal of this many columns: at most columns - 1 characters (the last
        column would make some terminals wrap), plain ASCII. Columns of 0 or less count as 80. */
    juce::String render (int columns) const;

    /** Texts from the most to the least detailed; render takes the first that fits. */
    juce::StringArray statusTexts() const;
};
