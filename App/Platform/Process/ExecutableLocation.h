/*
    Where the running program's image lives. The updater looks for its update file only beside
    its own executable, so this has to be right however the program was started.
*/
#pragma once

#include <juce_core/juce_core.h>

/** The executable file of this process, its links resolved. */
juce::File getRunningExecutableFile();
