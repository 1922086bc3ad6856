/*
    Terminal width on Windows: the console screen buffer's visible window. A console tells of a
    resize only through its input queue, which this program does not read, so every redraw asks
    for the width and compares it with the last one.
*/
#include "TerminalWidth.h"

#include <windows.h>
#include <io.h>

#include <atomic>

namespace
{
    std::atomic<bool> watching { false };
    std::atomic<int> lastColumns { -1 };
}

int TerminalWidth::columns (int fileDescriptor)
{
    if (_isatty (fileDescriptor) == 0)
        return 0;
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (fileDescriptor));
    CONSOLE_SCREEN_BUFFER_INFO info {};
    if (handle == INVALID_HANDLE_VALUE || ! GetConsoleScreenBufferInfo (handle, &info))
        return 0;
    return (int) (info.srWindow.Right - info.srWindow.Left + 1);
}

void TerminalWidth::watchResizes()
{
    if (! watching.exchange (true))
        lastColumns = columns (1);
}

bool TerminalWidth::takeResized()
{
    if (! watching)
        return false;
    const int now = columns (1);
    return lastColumns.exchange (now) != now;
}
