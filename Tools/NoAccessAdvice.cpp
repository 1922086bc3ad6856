/*
    The no-access advice. The package's rule tags the node "uaccess", which gives it to the user
    at the active seat; a user without one (over ssh, a service) needs a rule of its own.
*/
#include "NoAccessAdvice.h"

namespace NoAccessAdvice
{
    juce::StringArray ruleFolders()
    {
        return { "/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d" };
    }

    juce::String findInstalledRule (const juce::StringArray& folders)
    {
        for (const auto& folder : folders)
        {
            const auto rule = juce::File (folder).getChildFile (ruleName);
            if (rule.existsAsFile())
                return rule.getFullPathName();
        }
        return {};
    }

    juce::String describe (const juce::String& node, const juce::String& installedRule)
    {
        const juce::String reload ("then run 'sudo udevadm control --reload && sudo udevadm trigger' and plug the controller in again");
        juce::String text = "no access to the controller: " + node + " is attached but this user may not open it";
        if (installedRule.isNotEmpty())
            text << " (the rule " << installedRule << " gives it only to the user at the seat, and this user is not at it: "
                 << "a login over ssh, another user or a service). Run kvx-update from the desktop session at the seat, or, "
                 << "for a user without a seat, copy the rule to /etc/udev/rules.d/" << ruleName
                 << ", change TAG+=\"uaccess\" there to GROUP=\"plugdev\", MODE=\"0660\" and add this user to plugdev; "
                 << reload;
        else
            text << " (no udev rule for the KVX-520 is installed). Install the kvx-updater package, which puts "
                 << ruleName << " in /usr/lib/udev/rules.d, or copy the rule to /etc/udev/rules.d; " << reload;
        return text;
    }
}
