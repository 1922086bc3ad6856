/*
    On Windows the end of a session asks every top-level window; the window refuses it there
    while an update runs (its reason shown by the system). Nothing to take here.
*/
#include "SessionInhibitor.h"

struct SessionInhibitor::Hold {};

SessionInhibitor::SessionInhibitor (Trace trace) : m_trace (std::move (trace)) {}
SessionInhibitor::~SessionInhibitor() = default;

void SessionInhibitor::release() {}

bool SessionInhibitor::isHeld() const noexcept
{
    return false;
}

juce::String SessionInhibitor::getHolder() const
{
    return {};
}
