/*
    Tells the application when its window was destroyed by someone else (another X client may
    destroy any window; the toolkit does not notice), so that the process does not live on
    without a window and keep every later start from opening one. It also shows the window
    again when it was minimised: the window is not to be minimised, and a window manager that
    offers it anyway is undone.
*/
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class WindowWatch
{
public:
    /** Watches window's native window; onDestroyed runs on the message thread, once. */
    WindowWatch (juce::Component& window, std::function<void()> onDestroyed);
    ~WindowWatch();

    /** False where the platform cannot watch (then onDestroyed is never called). */
    bool isWatching() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
