/*
    POSIX systems hand main the arguments as the user gave them, as UTF-8 bytes.
*/
#include "ProgramArguments.h"

namespace ProgramArguments
{
    juce::StringArray get (int argc, char** argv)
    {
        juce::StringArray args;
        for (int i = 1; i < argc; ++i)
            args.add (juce::String::fromUTF8 (argv[i]));
        return args;
    }
}
