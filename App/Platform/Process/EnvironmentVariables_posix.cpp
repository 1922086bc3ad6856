/*
 * Hands the removal to the C library's unsetenv and drops its result.
 */
#include "EnvironmentVariables.h"

#include <cstdlib>

void EnvironmentVariables::unset (const char* name)
{
    ::unsetenv (name);
}
