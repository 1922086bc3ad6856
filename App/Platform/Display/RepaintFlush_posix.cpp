/*
    On POSIX desktops the toolkit paints from its own message loop; nothing to flush.
*/
#include "RepaintFlush.h"

struct RepaintFlush::Pump {};

RepaintFlush::RepaintFlush (juce::Component&) {}
RepaintFlush::~RepaintFlush() = default;

bool RepaintFlush::isNeeded()
{
    return false;
}
