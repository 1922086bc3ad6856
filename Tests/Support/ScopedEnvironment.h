/*
    Sets (or unsets) an environment variable for the life of the object and puts back what was
    there before, also when the test ends early on a failed ASSERT.
*/
#pragma once

#include <optional>
#include <string>

namespace testkit
{
    class ScopedEnvironment
    {
    public:
        /** value nullopt: the variable is unset for the life of the object. */
        ScopedEnvironment (std::string name, std::optional<std::string> value);
        ~ScopedEnvironment();

        ScopedEnvironment (const ScopedEnvironment&) = delete;
        ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    private:
        static void apply (const std::string& name, const std::optional<std::string>& value);

        std::string m_name;
        std::optional<std::string> m_previous;
    };
}
