/*
    The diagnostic warnings: one list and one listener behind one lock.
*/
#include "DiagnosticWarnings.h"

#include <cstring>
#include <mutex>

namespace
{
    struct WarningState
    {
        std::mutex lock;
        juce::StringArray warnings;
        std::function<void (const juce::String&)> listener;
    };

    WarningState& state()
    {
        static WarningState s;
        return s;
    }
}

void DiagnosticWarnings::add (const juce::String& text)
{
    std::function<void (const juce::String&)> listener;
    {
        auto& s = state();
        std::lock_guard<std::mutex> guard (s.lock);
        s.warnings.add (text);
        listener = s.listener;
    }
    if (listener != nullptr)
        listener (text);
}

juce::StringArray DiagnosticWarnings::all()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    return s.warnings;
}

void DiagnosticWarnings::setListener (std::function<void (const juce::String&)> listener)
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    s.listener = std::move (listener);
}

void DiagnosticWarnings::clear()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    s.warnings.clear();
}

juce::String DiagnosticWarnings::stopped (const juce::String& what, const juce::String& path, int error)
{
    return "cannot write " + what + " " + path + " any more (" + juce::String (std::strerror (error))
           + "): it ends here; the update goes on";
}
