/*
    The session-end hold's life on every system: released once, by release() or at the latest by
    the destructor; what releasing means is the system's (letGo).
*/
#include "SessionInhibitor.h"

SessionInhibitor::~SessionInhibitor()
{
    release();
}

void SessionInhibitor::release()
{
    if (m_hold == nullptr)
        return;
    const auto said = letGo (*m_hold);
    m_hold.reset();
    if (m_trace)
        m_trace (said);
}

bool SessionInhibitor::isHeld() const noexcept
{
    return m_hold != nullptr;
}

juce::String SessionInhibitor::getHolder() const
{
    return m_hold != nullptr ? m_hold->holder : juce::String();
}
