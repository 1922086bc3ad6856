/*
    The wire log: one line per HID report as it passes the device link, in the order they
    happened, so that a failed update can be replayed from a file. Installed as HidUtil's wire tap.
*/
#pragma once

#include "HidWireTap.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <mutex>

class WireLog : public HidWireTap
{
public:
    WireLog();
    ~WireLog() override;

    /** Creates (or truncates) the file; false with a reason when it cannot be written. */
    bool open (const juce::File& file, juce::String& error);
    void close();
    bool isOpen() const;

    /** "<ms> OUT <128 hex digits>", with " FAILED" behind when the platform refused it. */
    void reportSent (const unsigned char* data, size_t length, bool ok) override;
    /** "<ms> IN <hex of the report as delivered>". */
    void reportReceived (const unsigned char* data, size_t length) override;

    /** One line as written, without the newline; for tests and tools. */
    static juce::String formatLine (double milliseconds, const char* direction,
                                    const unsigned char* data, size_t length, const char* suffix);

private:
    void writeLine (const char* direction, const unsigned char* data, size_t length, const char* suffix);

    mutable std::mutex m_lock;
    FILE* m_file;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WireLog)
};
