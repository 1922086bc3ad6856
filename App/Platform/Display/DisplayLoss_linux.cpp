/*
    A lost X connection. Xlib calls the process-wide I/O error handler and then the connection's
    exit handler, whose default ends the process; the toolkit's own handler only stops its loop
    first. Ours asks the owner; to go on, every connection we know has an exit handler that
    returns, after which Xlib turns every call on the broken connection into a quiet failure.
    The toolkit's descriptor is taken out of its loop, which would otherwise wake for ever on it.
*/
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1   // the toolkit's display connection
#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayLoss.h"

#include <atomic>
#include <cstdlib>

namespace
{
    std::function<bool()> askOwner;       // message thread only
    XIOErrorHandler previousHandler = nullptr;
    bool decided = false;
    bool goOn = false;
    std::atomic<bool> lost { false };
    ::Display* toolkitDisplay = nullptr;

    void onExit (::Display*, void*)
    {
        if (! goOn)
            std::exit (1);   // as Xlib's default does
    }

    int onIoError (::Display* display)
    {
        if (! decided)
        {
            decided = true;
            goOn = askOwner && askOwner();
            lost.store (goOn);
        }
        if (goOn && display == toolkitDisplay && toolkitDisplay != nullptr)
        {
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (toolkitDisplay));
            toolkitDisplay = nullptr;
        }
        return 0;
    }
}

DisplayLoss::DisplayLoss (std::function<bool()> onLost)
{
    askOwner = std::move (onLost);
    decided = goOn = false;
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating())
        toolkitDisplay = system->getDisplay();
    // Installed after the toolkit's, which would stop the message loop whatever we decide.
    previousHandler = XSetIOErrorHandler (onIoError);
    cover (toolkitDisplay);
}

DisplayLoss::~DisplayLoss()
{
    XSetIOErrorHandler (previousHandler);
    askOwner = nullptr;
}

void DisplayLoss::cover (void* connection)
{
    if (connection != nullptr)
        XSetIOErrorExitHandler (static_cast<::Display*> (connection), onExit, nullptr);
}

bool DisplayLoss::isLost() noexcept
{
    return lost.load();
}
