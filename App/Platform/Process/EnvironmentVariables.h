/*
    Changes to this process's environment, as the C library's getenv sees them.
*/
#pragma once

namespace EnvironmentVariables
{
    /** Removes the variable; nothing happens when it is not set. */
    void unset (const char* name);
}
