/*
    The command line a program was started with, as the user gave it: every argument whole,
    whatever characters a file name holds.
*/
#pragma once

#include <juce_core/juce_core.h>

namespace ProgramArguments
{
    /** The arguments after the program's name. argc and argv are main's; on Linux they are the
        arguments (UTF-8), on Windows the system's wide command line is read instead, because
        main's argv there holds only what the ANSI code page can spell. */
    juce::StringArray get (int argc, char** argv);
}
