// Environment variables for the life of a test: the value before is kept and put back at the
// end; setting and removing are the system's.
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
}
