/*
    Puts a backend factory in place for the life of the object; afterwards the link goes back to
    the real backend, also when the test ends early on a failed ASSERT. Header only: for the tests
    that link the device link.
*/
#pragma once

#include "HidPlatform.h"

namespace testkit
{
    class ScopedPlatformFactory
    {
    public:
        explicit ScopedPlatformFactory (HidPlatform::Factory factory) { HidPlatform::setFactory (std::move (factory)); }
        ~ScopedPlatformFactory() { HidPlatform::setFactory (nullptr); }

        ScopedPlatformFactory (const ScopedPlatformFactory&) = delete;
        ScopedPlatformFactory& operator= (const ScopedPlatformFactory&) = delete;
    };
}
