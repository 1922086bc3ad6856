/*
    Shortens (or lengthens) the worker's time limits for the life of the object and puts back the
    scale that was there, also when the test ends early on a failed ASSERT. Header only: for the
    tests that link the worker.
*/
#pragma once

#include "UpdateTimeLimits.h"

namespace testkit
{
    class ScopedTimeLimitScale
    {
    public:
        explicit ScopedTimeLimitScale (double factor) : m_previous (UpdateTimeLimits::getScale())
        {
            UpdateTimeLimits::setScale (factor);
        }
        ~ScopedTimeLimitScale() { UpdateTimeLimits::setScale (m_previous); }

        ScopedTimeLimitScale (const ScopedTimeLimitScale&) = delete;
        ScopedTimeLimitScale& operator= (const ScopedTimeLimitScale&) = delete;

    private:
        double m_previous;
    };
}
