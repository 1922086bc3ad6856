// Environment variables for the life of a test, on POSIX systems: setenv and unsetenv.
#include "ScopedEnvironment.h"

#include <cstdlib>

namespace testkit
{
    void ScopedEnvironment::apply (const std::string& name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
}
