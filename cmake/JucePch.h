/*
    The toolkit's module headers, precompiled once for every target of ours (cmake/Pch.cmake).
    Each is 20 000 to 90 000 preprocessed lines that no file of ours changes, so parsing them
    once per build instead of once per file is most of the compile time. Files still include
    what they use; this list only decides what is parsed ahead.
*/
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>
