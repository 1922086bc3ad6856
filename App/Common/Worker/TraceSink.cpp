/*
    The trace sink: one process-wide file and callback behind one lock, so that traces from the
    worker thread and the message thread never interleave inside a line.
*/
#include "TraceSink.h"
#include "DiagnosticClock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
    struct SinkState
    {
        std::mutex lock;
        FILE* file = nullptr;
        juce::File path;
        FileIdentity identity;
        std::function<void (const juce::String&)> callback;
        // Mirrors whether a file or callback is set, so isActive can answer without taking the
        // lock.
        std::atomic<bool> active { false };

        // Call with the lock held, after each change to file or callback.
        void updateActive() { active.store (file != nullptr || callback != nullptr); }
    };

    SinkState& state()
    {
        // Built on first use, so tracing works even from another static object's constructor.
        static SinkState s;
        return s;
    }
}

bool TraceSink::openFile (const juce::File& file, juce::String& error, const std::vector<DiagnosticFile::Avoid>& avoid)
{
    FileIdentity identity;
    // Opened before the old file is touched: on failure the earlier trace carries on.
    FILE* f = DiagnosticFile::open (file, avoid, error, &identity);
    if (f == nullptr)
    {
        error = "cannot write the trace file: " + error;
        return false;
    }

    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    if (s.file != nullptr)
        std::fclose (s.file);
    s.file = f;
    s.path = file;
    s.identity = identity;
    s.updateActive();
    return true;
}

bool TraceSink::openFromEnvironment (juce::String& error, const std::vector<DiagnosticFile::Avoid>& avoid)
{
    const char* name = std::getenv (environmentVariable);
    // Unset and empty both mean no trace was asked for, which counts as success.
    if (name == nullptr || *name == 0)
        return true;

    {
        // This scope releases the lock before openFile, which takes the same non-recursive mutex.
        auto& s = state();
        std::lock_guard<std::mutex> guard (s.lock);
        if (s.file != nullptr)
            return true;
    }
    // A relative name is resolved against the working directory; an absolute one stands as given.
    return openFile (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (name)), error, avoid);
}

void TraceSink::closeFile()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    if (s.file != nullptr)
        std::fclose (s.file);
    s.file = nullptr;
    // Path and identity go with the handle, so getFile and asAvoid stop naming a closed file.
    s.path = juce::File();
    s.identity = {};
    s.updateActive();
}

void TraceSink::setCallback (std::function<void (const juce::String&)> callback)
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    s.callback = std::move (callback);
    s.updateActive();
}

bool TraceSink::isActive() noexcept
{
    // Relaxed order is enough because write checks file and callback again under the lock.
    return state().active.load (std::memory_order_relaxed);
}

void TraceSink::write (const char* text)
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);

    if (s.file != nullptr)
    {
        // One line per text even when a text lacks its newline, so every line carries a stamp.
        const size_t length = std::strlen (text);
        // "abc" gets a newline added, "abc\n" does not; the length test keeps an empty text from
        // reading before its start.
        const bool hasNewline = length > 0 && text[length - 1] == '\n';
        std::fprintf (s.file, "%.3f %s%s", DiagnosticClock::millisecondsSinceStart(), text, hasNewline ? "" : "\n");
        // Flushed per line: the trace matters most when the program is killed half-way.
        std::fflush (s.file);
    }

    // Runs with the lock held, so the callback must not trace or call anything else here that
    // locks.
    if (s.callback != nullptr)
        s.callback (juce::String::fromUTF8 (text));
}

juce::File TraceSink::getFile()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    return s.path;
}

DiagnosticFile::Avoid TraceSink::asAvoid()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.lock);
    return { s.identity, s.path.getFullPathName(), "the trace file" };
}
