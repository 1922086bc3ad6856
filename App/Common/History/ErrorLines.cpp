/*
 * Keeps the newest standard-error lines in one process-wide queue; adding, copying and clearing
 * take the same lock, so threads can write while another takes its copy.
 */
#include "ErrorLines.h"

#include <deque>
#include <mutex>

namespace
{
    std::mutex& linesLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::deque<juce::String>& lines()
    {
        static std::deque<juce::String> kept;
        return kept;
    }
}

void ErrorLines::keep (const std::string& line)
{
    // Converted before the lock is taken, so other threads wait only for the queue itself.
    auto text = juce::String::fromUTF8 (line.data(), (int) line.size()).trimCharactersAtEnd ("\r\n");
    const std::lock_guard<std::mutex> l (linesLock());
    lines().push_back (std::move (text));
    while ((int) lines().size() > keptLines)
        lines().pop_front();
}

juce::StringArray ErrorLines::kept()
{
    const std::lock_guard<std::mutex> l (linesLock());
    juce::StringArray copy;
    for (const auto& line : lines())
        copy.add (line);
    return copy;
}

void ErrorLines::clear()
{
    const std::lock_guard<std::mutex> l (linesLock());
    lines().clear();
}
