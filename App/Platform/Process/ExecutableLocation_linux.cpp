/*
    The running program's image on Linux: the kernel's link to it, with the toolkit's answer as
    the fallback where /proc is not mounted.
*/
#include "ExecutableLocation.h"

juce::File getRunningExecutableFile()
{
    // The toolkit builds this path from the loader's name for the main program, which on
    // Linux is argv[0]: a bare name when the program was started through PATH, and then
    // resolved against the working directory, which is wrong. The kernel's link to the
    // running image is always right, so it is preferred wherever it exists.
    const juce::File procSelf ("/proc/self/exe");
    if (procSelf.exists())
    {
        const auto target = procSelf.getLinkedTarget();
        if (target != procSelf && target.existsAsFile())
            return target;
    }
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}
