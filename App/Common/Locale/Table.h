/*
    The locale table: the locale code of each locale index, in the order of the built-in
    languages. The text loader matches the user's preferred languages against these codes.
*/
#pragma once

#include "LocaleIndex.h"

#include <juce_core/juce_core.h>

/** One entry of the locale table. */
struct LangList
{
    /** The locale code, e.g. "en" or "zh-Hans"; a preferred identifier matches when it begins
        with it, ignoring case. */
    juce::String m_code;
};

/** The locale codes by locale index (Locale::Index); built when the program starts. */
extern const LangList (&langList)[Locale::count];
/** The address of langList. */
extern const LangList* const plangList;
