/*
    What kvx-update says when a controller is attached but this user may not open its node: why
    (the rule gives it to the user at the seat only, or there is no rule), and the fix that fits.
*/
#pragma once

#include <juce_core/juce_core.h>

namespace NoAccessAdvice
{
    /** The rule's name, as the package installs it. */
    constexpr const char* ruleName = "70-kvx-520.rules";

    /** The folders udev reads rules from, the administrator's first. */
    juce::StringArray ruleFolders();

    /** The installed rule (the first folder that holds it), or an empty path when none does. */
    juce::String findInstalledRule (const juce::StringArray& folders = ruleFolders());

    /** One line naming the node, why it may not be opened and what to do; installedRule as
        findInstalledRule gives it. */
    juce::String describe (const juce::String& node, const juce::String& installedRule);
}
