/*
    The running program's image on Windows: the loader's full path of the main module, which
    does not depend on how the program was started.
*/
#include "ExecutableLocation.h"

#include <windows.h>

#include <vector>

juce::File getRunningExecutableFile()
{
    // Long paths (past MAX_PATH) need a bigger buffer; the call says so by filling it whole.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2)
    {
        std::vector<wchar_t> buffer (size, 0);
        const DWORD length = GetModuleFileNameW (nullptr, buffer.data(), size);
        if (length == 0)
            break;
        if (length < size)
            return juce::File (juce::String (buffer.data(), (size_t) length));
    }
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}
