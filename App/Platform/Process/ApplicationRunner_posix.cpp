/*
    On POSIX systems the toolkit takes the application's command line from main's arguments.
*/
#include "ApplicationRunner.h"

#include <juce_events/juce_events.h>

int runApplication (int argc, char** argv)
{
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
