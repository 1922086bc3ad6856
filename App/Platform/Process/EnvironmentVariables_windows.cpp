/*
    On Windows an empty value given to _putenv_s removes the variable.
*/
#include "EnvironmentVariables.h"

#include <cstdlib>

void EnvironmentVariables::unset (const char* name)
{
    ::_putenv_s (name, "");
}
