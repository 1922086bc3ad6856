/*
    The window program's standard-error lines, kept for its run's record: a window started from
    a menu, and every window on Windows, shows its standard error to nobody.
*/
#pragma once

#include <juce_core/juce_core.h>

#include <string>

class ErrorLines
{
public:
    /** The last lines kept; older ones give way. */
    static constexpr int keptLines = 50;

    /** Any thread. One line, without its newline. */
    static void keep (const std::string& line);

    /** Any thread. The kept lines, oldest first. */
    static juce::StringArray kept();

    /** For tests: forgets every line. */
    static void clear();
};
