// Environment variables for the life of a test, on Windows: _putenv_s sets the C library's copy
// (what getenv reads) and the process environment; an empty value removes the variable.
#include "ScopedEnvironment.h"

#include <cstdlib>

namespace testkit
{
    void ScopedEnvironment::apply (const std::string& name, const std::optional<std::string>& value)
    {
        ::_putenv_s (name.c_str(), value.has_value() ? value->c_str() : "");
    }
}
