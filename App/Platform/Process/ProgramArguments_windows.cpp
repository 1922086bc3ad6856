/*
    Windows keeps the command line as one wide string; the system's own splitting (quotes,
    backslashes) turns it into the arguments.
*/
#include "ProgramArguments.h"

#include <windows.h>
#include <shellapi.h>

namespace ProgramArguments
{
    juce::StringArray get (int argc, char** argv)
    {
        juce::StringArray args;
        int count = 0;
        if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
        {
            for (int i = 1; i < count; ++i)
                args.add (juce::String (wide[i]));
            LocalFree (wide);
            return args;
        }

        for (int i = 1; i < argc; ++i)
            args.add (juce::String (argv[i]));
        return args;
    }
}
