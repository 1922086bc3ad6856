// Environment variables for the life of a test, on Windows: _putenv_s sets the C library's copy
// (what getenv reads) and the process environment; an empty value removes the variable.
#include "ScopedEnvironment.h"

#include <cstdlib>

namespace testkit
{
    ScopedEnvironment::ScopedEnvironment (std::string name, std::optional<std::string> value)
        : m_name (std::move (name))
    {
        if (const char* previous = std::getenv (m_name.c_str()))
            m_previous = previous;
        apply (m_name, value);
    }

    ScopedEnvironment::~ScopedEnvironment()
    {
        apply (m_name, m_previous);
    }

    void ScopedEnvironment::apply (const std::string& name, const std::optional<std::string>& value)
    {
        ::_putenv_s (name.c_str(), value.has_value() ? value->c_str() : "");
    }
}
