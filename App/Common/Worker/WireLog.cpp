/*
    The wire log. Both directions write under one lock: sent reports come from the worker
    thread, received ones from the message thread, and their order in the file is the order in
    which the lock was taken.
*/
#include "WireLog.h"
#include "DiagnosticClock.h"
#include "DiagnosticWarnings.h"
#include "TraceSink.h"

#include <cerrno>
#include <cstring>

std::atomic<WireLog*> WireLog::s_open { nullptr };

WireLog::WireLog()
    : m_file (nullptr)
{
}

WireLog::~WireLog()
{
    close();
}

void WireLog::requestBegins()
{
    if (auto* log = s_open.load())
    {
        std::lock_guard<std::mutex> guard (log->m_lock);
        log->m_requestInFlight = true;
        log->m_requestStamp = DiagnosticClock::millisecondsSinceStart();
    }
}

void WireLog::requestEnds()
{
    if (auto* log = s_open.load())
    {
        // Also when the link sent nothing (no controller): what was held goes out now.
        std::lock_guard<std::mutex> guard (log->m_lock);
        log->m_requestInFlight = false;
        log->flushHeld();
    }
}

bool WireLog::open (const juce::File& file, juce::String& error, const std::vector<DiagnosticFile::Avoid>& avoid)
{
    FILE* f = DiagnosticFile::open (file, avoid, error);
    if (f == nullptr)
    {
        error = "cannot write the wire log: " + error;
        return false;
    }

    std::lock_guard<std::mutex> guard (m_lock);
    if (m_file != nullptr)
        std::fclose (m_file);
    m_file = f;
    m_path = file.getFullPathName();
    m_requestInFlight = false;
    m_held.clear();
    s_open.store (this);
    return true;
}

void WireLog::close()
{
    WireLog* self = this;
    s_open.compare_exchange_strong (self, nullptr);

    std::lock_guard<std::mutex> guard (m_lock);
    flushHeld();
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
    if (data == nullptr)
        length = 0;

    std::lock_guard<std::mutex> guard (m_lock);
    if (m_file == nullptr)
        return;

    const double stamp = m_requestInFlight ? m_requestStamp : DiagnosticClock::millisecondsSinceStart();
    writeRaw (formatLine (stamp, "OUT", data, length, ok ? "" : " FAILED"));
    m_requestInFlight = false;
    flushHeld();
}

void WireLog::reportReceived (const unsigned char* data, size_t length)
{
    if (data == nullptr)
        length = 0;

    std::lock_guard<std::mutex> guard (m_lock);
    if (m_file == nullptr)
        return;

    // Stamped under the lock, so the times in the file never run backwards.
    const auto line = formatLine (DiagnosticClock::millisecondsSinceStart(), "IN", data, length, "");
    if (m_requestInFlight)
        m_held.push_back (line);
    else
        writeRaw (line);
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

void WireLog::writeRaw (const juce::String& line)
{
    if (m_file == nullptr)
        return;
    errno = 0;
    const bool written = std::fputs (line.toRawUTF8(), m_file) >= 0 && std::fputc ('\n', m_file) != EOF
                         // Flushed per line: the log matters most when the program is killed half-way.
                         && std::fflush (m_file) == 0;
    if (written)
        return;

    // A full disk, a file-size limit, an I/O error: the log ends, the update does not.
    const int error = errno != 0 ? errno : EIO;
    std::fclose (m_file);
    m_file = nullptr;
    m_held.clear();
    const auto warning = DiagnosticWarnings::stopped ("the wire log", m_path, error);
    DiagnosticWarnings::add (warning);
    TraceSink::write (warning.toRawUTF8());
}

void WireLog::flushHeld()
{
    const auto held = std::move (m_held);
    m_held.clear();
    for (const auto& line : held)
        writeRaw (line);
}
