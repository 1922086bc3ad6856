/*
    On Windows the toolkit owns its windows' messages and learns of a window's end itself; there
    is no foreign destroyer to watch for here, so this watches nothing.
*/
#include "WindowWatch.h"

struct WindowWatch::Impl {};

WindowWatch::WindowWatch (juce::Component&, std::function<void()>) {}
WindowWatch::~WindowWatch() = default;

bool WindowWatch::isWatching() const noexcept
{
    return false;
}
