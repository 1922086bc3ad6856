// Test entry point: the toolkit needs its message manager for the event-driven parts.
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // No test writes the update history of whoever runs it, nor do the programs it starts; the
    // history's own tests turn it on in a folder of their own.
    const testkit::ScopedEnvironment noHistory ("KVX_UPDATER_HISTORY", "off");
    juce::ScopedJuceInitialiser_GUI toolkit;
    return RUN_ALL_TESTS();
}
