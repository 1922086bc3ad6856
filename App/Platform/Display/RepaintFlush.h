/*
    Keeps a window's repaints on screen where the display never tells the toolkit that it is
    ready for the next frame. On Windows the toolkit hands its repaints over on the display's
    vertical-blank signal; Wine 8 does not give that signal, so a window would keep its first
    frame for ever. There a timer hands the pending repaints over instead. Everywhere else this
    does nothing.
*/
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class RepaintFlush
{
public:
    /** Flushes the repaints of window's peer (whatever peer it has at the time) if this system
        needs it. Create it on the message thread; the window must outlive it. */
    explicit RepaintFlush (juce::Component& window);
    ~RepaintFlush();

    /** True where the display gives no vertical-blank signal, so that repaints need the flush. */
    static bool isNeeded();

private:
    struct Pump;
    std::unique_ptr<Pump> m_pump;

    JUCE_DECLARE_NON_COPYABLE (RepaintFlush)
};
