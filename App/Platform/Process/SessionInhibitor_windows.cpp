/*
    The end of a session on Windows asks every top-level window first (WM_QUERYENDSESSION): the
    window refuses while an update runs (the toolkit answers through the application's quit
    request), and the reason given here is what the system shows beside the program's name.
    A console program has no such say: a closed console ends it, so its Close is taken away
    while the update runs.
*/
#include "SessionInhibitor.h"

#include <windows.h>

namespace
{
    struct WindowHold : SessionInhibitor::Hold
    {
        HWND window = nullptr;    // carries the block reason
        HWND console = nullptr;   // has lost its Close
    };
}

SessionInhibitor::SessionInhibitor (Trace trace, void* window)
    : m_trace (std::move (trace))
{
    auto hold = std::make_unique<WindowHold>();
    juce::String said;
    if (window != nullptr)
    {
        if (ShutdownBlockReasonCreate ((HWND) window, juce::String (why).toWideCharPointer()))
        {
            hold->window = (HWND) window;
            hold->holder = "shutdown block reason";
        }
        else
            said = "no session-end hold: the system took no block reason (error " + juce::String ((int) GetLastError()) + ")";
    }
    else if (HWND console = GetConsoleWindow())
    {
        HMENU menu = GetSystemMenu (console, FALSE);
        if (menu != nullptr && DeleteMenu (menu, SC_CLOSE, MF_BYCOMMAND))
        {
            DrawMenuBar (console);
            hold->console = console;
            hold->holder = "console without Close";
        }
        else
            said = "no session-end hold: the console's Close could not be taken away (error " + juce::String ((int) GetLastError()) + ")";
    }
    else
        said = "no session-end hold: neither a window nor a console to hold it";

    if (hold->holder.isNotEmpty())
    {
        said = "session end held off (" + hold->holder + ")";
        m_hold = std::move (hold);
    }
    if (m_trace)
        m_trace (said);
}

juce::String SessionInhibitor::letGo (Hold& taken)
{
    auto& hold = static_cast<WindowHold&> (taken);
    if (hold.window != nullptr)
        ShutdownBlockReasonDestroy (hold.window);
    if (hold.console != nullptr)
    {
        GetSystemMenu (hold.console, TRUE);   // the system menu as it was, Close included
        DrawMenuBar (hold.console);
    }
    return "session-end hold released";
}
