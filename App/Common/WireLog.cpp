/*
    The wire log. Both directions write under one lock: sent reports come from the worker
    thread, received ones from the message thread, and their order in the file is the order in
    which the lock was taken.
*/
#include "WireLog.h"
#include "DiagnosticClock.h"

#include <cerrno>
#include <cstring>

WireLog::WireLog()
    : m_file (nullptr)
{
}

WireLog::~WireLog()
{
    close();
}

bool WireLog::open (const juce::File& file, juce::String& error)
{
    FILE* f = std::fopen (file.getFullPathName().toRawUTF8(), "w");
    if (f == nullptr)
    {
        error = "cannot write the wire log " + file.getFullPathName() + ": " + juce::String (std::strerror (errno));
        return false;
    }

    std::lock_guard<std::mutex> guard (m_lock);
    if (m_file != nullptr)
        std::fclose (m_file);
    m_file = f;
    return true;
}

void WireLog::close()
{
    std::lock_guard<std::mutex> guard (m_lock);
    if (m_file != nullptr)
        std::fclose (m_file);
    m_file = nullptr;
}

bool WireLog::isOpen() const
{
    std::lock_guard<std::mutex> guard (m_lock);
    return m_file != nullptr;
}

void WireLog::reportSent (const unsigned char* data, size_t length, bool ok)
{
    writeLine ("OUT", data, length, ok ? "" : " FAILED");
}

void WireLog::reportReceived (const unsigned char* data, size_t length)
{
    writeLine ("IN", data, length, "");
}

juce::String WireLog::formatLine (double milliseconds, const char* direction,
                                  const unsigned char* data, size_t length, const char* suffix)
{
    static const char digits[] = "0123456789abcdef";
    char stamp[32];
    std::snprintf (stamp, sizeof (stamp), "%.3f", milliseconds);

    std::string line (stamp);
    line += ' ';
    line += direction;
    line += ' ';
    line.reserve (line.size() + 2 * length + 16);
    for (size_t i = 0; i < length; ++i)
    {
        line += digits[data[i] >> 4];
        line += digits[data[i] & 0x0F];
    }
    line += suffix;
    return juce::String (line);
}

void WireLog::writeLine (const char* direction, const unsigned char* data, size_t length, const char* suffix)
{
    if (data == nullptr)
        length = 0;

    std::lock_guard<std::mutex> guard (m_lock);
    if (m_file == nullptr)
        return;

    // The stamp is taken under the lock, so the times in the file never run backwards.
    const auto line = formatLine (DiagnosticClock::millisecondsSinceStart(), direction, data, length, suffix);
    std::fputs (line.toRawUTF8(), m_file);
    std::fputc ('\n', m_file);
    // Flushed per line: the log matters most when the program is killed half-way.
    std::fflush (m_file);
}
