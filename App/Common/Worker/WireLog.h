/*
    The wire log: one line per HID report as it passes the device link, in the order they
    happened, so that a failed update can be replayed from a file. Installed as HidUtil's wire tap.
*/
#pragma once

#include "DiagnosticFile.h"
#include "HidWireTap.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

class WireLog : public HidWireTap
{
public:
    WireLog();
    ~WireLog() override;

    /** Creates (or truncates) the file; false with a reason when it cannot be written or is one
        of the files in avoid (left untouched then). Links are not followed; regular files only. */
    bool open (const juce::File& file, juce::String& error, const std::vector<DiagnosticFile::Avoid>& avoid = {});
    void close();
    bool isOpen() const;

    /** "<ms> OUT <128 hex digits>", with " FAILED" behind when the platform refused it. */
    void reportSent (const unsigned char* data, size_t length, bool ok) override;
    /** "<ms> IN <hex of the report as delivered>". */
    void reportReceived (const unsigned char* data, size_t length) override;

    /** The update worker calls these around each request it hands to the device link. The tap
        hears of a sent report only after the write has returned, and a quick answer can be
        delivered before that: answers arriving meanwhile are held back and written after the
        request, which is stamped with the time its write began. No-ops without an open log. */
    static void requestBegins();
    static void requestEnds();

    /** One line as written, without the newline; for tests and tools. */
    static juce::String formatLine (double milliseconds, const char* direction,
                                    const unsigned char* data, size_t length, const char* suffix);

private:
    void writeRaw (const juce::String& line);   // m_lock held
    void flushHeld();                           // m_lock held

    mutable std::mutex m_lock;
    FILE* m_file;                               // nullptr also once a write failed
    juce::String m_path;
    bool m_requestInFlight = false;
    double m_requestStamp = 0.0;
    std::vector<juce::String> m_held;           // answers that came during a write

    static std::atomic<WireLog*> s_open;        // the log the worker's calls reach

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WireLog)
};
