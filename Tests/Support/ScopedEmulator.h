/*
    The controller emulator in place of the real backend for the life of the object, uninstalled
    afterwards also when the test ends early on a failed ASSERT. Options it refuses fail the
    current test; check isInstalled() before relying on the emulator. Header only: for the tests
    that link the emulator.
*/
#pragma once

#include "ControllerEmulator.h"

#include <gtest/gtest.h>

namespace testkit
{
    class ScopedEmulator
    {
    public:
        explicit ScopedEmulator (const juce::String& options)
        {
            juce::String error;
            m_installed = ControllerEmulator::install (options, error);
            if (! m_installed)
                ADD_FAILURE() << "the emulator refused \"" << options << "\": " << error;
        }
        ~ScopedEmulator() { ControllerEmulator::uninstall(); }

        ScopedEmulator (const ScopedEmulator&) = delete;
        ScopedEmulator& operator= (const ScopedEmulator&) = delete;

        bool isInstalled() const { return m_installed; }

    private:
        bool m_installed = false;
    };
}
