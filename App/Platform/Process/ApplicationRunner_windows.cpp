/*
    On Windows the toolkit reads the application's command line from the system itself.
*/
#include "ApplicationRunner.h"

#include <juce_events/juce_events.h>

int runApplication (int, char**)
{
    return juce::JUCEApplicationBase::main();
}
