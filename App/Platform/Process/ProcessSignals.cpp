/*
    The update guard's life on every system: released once, by release() or at the latest by
    its destructor; what releasing means is the system's (standDown).
*/
#include "ProcessSignals.h"

ProcessSignals::UpdateGuard::~UpdateGuard()
{
    release();
}

void ProcessSignals::UpdateGuard::release()
{
    if (m_released)
        return;
    m_released = true;
    standDown();
}
