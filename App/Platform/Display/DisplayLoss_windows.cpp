/*
    On Windows a program's windows have no connection to a display server that could break;
    nothing to watch.
*/
#include "DisplayLoss.h"

DisplayLoss::DisplayLoss (std::function<bool()>) {}
DisplayLoss::~DisplayLoss() = default;

void DisplayLoss::cover (void*) {}

bool DisplayLoss::isLost() noexcept
{
    return false;
}
